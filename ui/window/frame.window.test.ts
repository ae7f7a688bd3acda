// The frame in the real window with the real back end: legal consent on a fresh
// configuration, the start-up order of the calls, routes, the active entry, the
// community links, both languages, and "Decline & Exit".
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { LauncherWindow } from './harness';

const dialogTitle = (w: LauncherWindow) =>
  w.execute<string | null>(
    'return document.querySelector("[role=dialog] h2")?.textContent ?? null',
  );
const activeEntries = (w: LauncherWindow) =>
  w.execute<string[]>(
    'return [...document.querySelectorAll("aside a[aria-current=page]")].map((a) => a.textContent)',
  );

describe('the frame on a fresh configuration', () => {
  let w: LauncherWindow;
  afterAll(async () => w?.close({ keepHome: true }));

  it('shows the legal dialog until all four agreements are accepted', async () => {
    w = await LauncherWindow.start({ name: 'frame' });
    expect(await dialogTitle(w)).toBe('Legal Agreements');
    // The page mounts before its first calls leave; on a busy machine they can come later.
    await w.waitFor('the first calls', () => w.ipcCalls().length >= 3);
    expect(w.ipcCalls().slice(0, 3)).toEqual([
      'get_settings',
      'get_launcher_version',
      'plugin:updater|check',
    ]);
    await w.screenshot('01-legal-dialog-en');

    const boxes = await w.findAll('[role=dialog] input[type=checkbox]');
    expect(boxes).toHaveLength(5);
    for (const box of boxes.slice(0, 3)) await w.click(box);
    await w.clickText('[role=dialog] button', 'Accept & Continue');
    expect(await w.text('[role=alert]')).toBe('You must accept all agreements to continue.');
    expect(await dialogTitle(w)).toBe('Legal Agreements');
    expect(w.settingsFile()?.tosAccepted ?? false).toBe(false);

    await w.click(boxes[3]);
    await w.clickText('[role=dialog] button', 'Accept & Continue');
    await w.waitFor('the dialog to go', async () => (await dialogTitle(w)) === null);
    expect(w.settingsFile()?.tosAccepted).toBe(true);
    await w.screenshot('02-frame-en');
  });

  it('keeps the generic family outside the layout and the interface stack inside it', async () => {
    const fonts = await w.execute<string[]>(`
      const family = (element) => getComputedStyle(element).fontFamily.replace(/"/g, "'");
      return [family(document.body), family(document.querySelector('aside').parentElement)];`);
    expect(fonts).toEqual([
      'sans-serif',
      "ui-sans-serif, system-ui, sans-serif, 'Apple Color Emoji', 'Segoe UI Emoji', " +
        "'Segoe UI Symbol', 'Noto Color Emoji'",
    ]);
  });

  it('is dark beneath the layout, in the colour the window shows before the page draws', async () => {
    // The colours as drawn: the window paints rgb(9, 9, 11) (src/shell/gtk/window.cpp).
    const drawn = await w.execute<{ scheme: string; colours: number[][] }>(`
      const canvas = document.createElement('canvas');
      const context = canvas.getContext('2d', { willReadFrequently: true });
      const pixel = (colour) => {
        context.fillStyle = colour;
        context.fillRect(0, 0, 1, 1);
        return [...context.getImageData(0, 0, 1, 1).data];
      };
      const root = getComputedStyle(document.documentElement);
      const layout = getComputedStyle(document.querySelector('aside').parentElement);
      return { scheme: root.colorScheme, colours: [pixel(root.backgroundColor), pixel(layout.backgroundColor)] };`);
    expect(drawn).toEqual({
      scheme: 'dark',
      colours: [
        [9, 9, 11, 255],
        [9, 9, 11, 255],
      ],
    });
  });

  it('routes ignore case and a trailing slash; an unknown path shows an empty area', async () => {
    for (const [path, active] of [
      ['/PLAY', ['Spielen']],
      ['/play/', ['Spielen']],
      ['/news', ['News']],
      ['/settings', ['Optionen']],
      ['/downloads', []],
      ['/nowhere', []],
      ['/', ['Dashboard']],
    ] as const) {
      await w.call('POST', '/url', { url: `zellwyn://localhost${path}` });
      await w.waitFor(`the page at ${path}`, () =>
        w.execute('return !!document.querySelector("aside")'),
      );
      expect(await activeEntries(w), path).toEqual(active);
    }
    await w.call('POST', '/url', { url: 'zellwyn://localhost/nowhere' });
    await w.waitFor('the frame', () => w.execute('return !!document.querySelector("aside")'));
    expect(
      await w.execute(
        'return document.querySelector("main .os-content, main [data-overlayscrollbars-contents]")?.textContent ?? ""',
      ),
    ).toBe('');
    await w.navigate('/');
  });

  it('hands the community links to the system and stays on its page', async () => {
    await w.click('aside button[aria-label="Forum"]');
    await w.click('aside button[aria-label="TeamSpeak"]');
    await w.waitFor('the opener', () => w.opened().length === 2);
    // The web view hands the address over in its normal form.
    expect(w.opened()).toEqual([
      'https://forum.zellwyn.example/',
      'ts3server://ts.zellwyn.example',
    ]);
    expect(await w.execute('return location.href')).toBe('zellwyn://localhost/');
  });
});

describe('the next start', () => {
  it('does not show the dialog again once the settings arrived, and shows German when stored', async () => {
    // The first start above accepted; its home is reused with German stored.
    const first = await LauncherWindow.start({ name: 'frame-restart' });
    const home = first.home;
    await first.click((await first.findAll('[role=dialog] input[type=checkbox]'))[4]);
    await first.clickText('[role=dialog] button', 'Accept & Continue');
    await first.waitFor('the acceptance', () => first.settingsFile()?.tosAccepted === true);
    await first.close({ keepHome: true });

    const settingsPath = join(home, 'config', 'com.zellwyn.launcher', 'launcher_settings.json');
    writeFileSync(
      settingsPath,
      JSON.stringify(
        { ...JSON.parse(readFileSync(settingsPath, 'utf8')), language: 'de' },
        null,
        2,
      ),
    );
    const second = await LauncherWindow.start({ name: 'frame-restart', home });
    await second.waitFor('the dialog to go', async () => (await dialogTitle(second)) === null);
    await second.waitFor('German', () =>
      second.execute(
        'return document.querySelector("html") && window.localStorage.getItem("zellwyn.language") === "de"',
      ),
    );
    await second.screenshot('03-frame-de');
    await second.close({ keepHome: true });

    // Revoked in the file: the dialog comes back, in German.
    writeFileSync(
      settingsPath,
      JSON.stringify(
        { ...JSON.parse(readFileSync(settingsPath, 'utf8')), tosAccepted: false },
        null,
        2,
      ),
    );
    const third = await LauncherWindow.start({ name: 'frame-restart', home });
    await third.waitFor(
      'the German dialog',
      async () => (await dialogTitle(third)) === 'Rechtliche Vereinbarungen',
    );
    await third.screenshot('04-legal-dialog-de');

    // "Decline & Exit" ends the launcher with status 0, and the acceptance stays unrecorded.
    // The launcher may end before the driver answers the click.
    await third.clickText('[role=dialog] button', 'Ablehnen & Beenden').catch(() => {});
    expect(await third.exitStatus()).toBe(0);
    expect(third.settingsFile()?.tosAccepted).toBe(false);
    await third.close();
  });
});
