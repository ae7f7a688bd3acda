// The main road in the real window with the real back end: the Play page checks the mod
// folder against a pack served on loopback, updates it with live progress (Workshop item
// from the simulated Steam included) and starts a fake game with the typed name, and says
// why the game did not start without a game folder or without the game in it; the
// Settings page picks folders through the test build's dialog answers, saves typed launch
// parameters once, and stays open when the revocation cannot be written.
import {
  chmodSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LauncherWindow, servePack, settingsRecord, type Pack } from './harness';

const WORKSHOP_ID = '4242';
// The web view's helpers outlive a launcher that ends by itself for a moment; without a
// shader cache they write nothing into the home meanwhile.
const NO_SHADER_CACHE = { MESA_SHADER_CACHE_DISABLE: 'true' };

function filesUnder(root: string): string[] {
  if (!existsSync(root)) return [];
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) walk(path);
      else out.push(relative(root, path));
    }
  };
  walk(root);
  return out.sort();
}

// The game's fixed arguments and the player's own, as the game's command line shows them.
const LAUNCH_ARGS = {
  armaFixedLaunchArgs: '-noSplash -name={{character_name}}',
  launchParams: '-world=empty',
};

/** Goes to a page by its sidebar link, once the link is there. */
async function open(w: LauncherWindow, path: string): Promise<void> {
  await w.waitFor(`the link to ${path}`, () =>
    w.execute(`return !!document.querySelector('aside a[href="${path}"]')`),
  );
  await w.navigate(path);
}

/** Ends the window; the web view's helpers may still write to the home for a moment after the launcher ended. */
async function closeWindow(w: LauncherWindow | undefined): Promise<void> {
  if (!w) return;
  await w.close({ keepHome: true });
  rmSync(w.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}

const text = (w: LauncherWindow, testId: string) =>
  w.execute<string | null>(
    `return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`,
  );

describe('the Play page', () => {
  let pack: Pack;
  let dir: string;
  let w: LauncherWindow;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'zl-play-'));
    const big = Buffer.alloc(3 * 1024 * 1024);
    for (let i = 0; i < big.length; i++) big[i] = (i * 7919) % 251;
    pack = await servePack(
      [
        { path: 'addons/zellwyn_core.pbo', content: big },
        { path: 'addons/zellwyn_maps.pbo', content: 'map data '.repeat(5000) },
        { path: 'keys/zellwyn.bikey', content: 'key' },
        { path: 'mod.cpp', content: 'name = "Zellwyn";\n' },
      ],
      {
        version: '2.1.0',
        description: 'Neue Karten\nFahrzeuge repariert',
        workshopMods: [
          {
            id: WORKSHOP_ID,
            title: 'Map Pack',
            previewUrl: '',
            fileSize: '1 KB',
            sizeBytes: 1024,
            updated: '2026-01-01',
          },
        ],
      },
    );
    // The simulated Steam downloads the Workshop item in eight steps, one per half second.
    const steam = join(dir, 'steam');
    mkdirSync(join(steam, 'items'), { recursive: true });
    mkdirSync(join(steam, 'content', WORKSHOP_ID, 'addons'), { recursive: true });
    const steps = Array.from({ length: 8 }, (_, i) => [(i + 1) * 128, 1024]);
    writeFileSync(
      join(steam, 'items', `${WORKSHOP_ID}.json`),
      JSON.stringify({
        subscribe: { result: 1 },
        download: { steps },
        install: { folder: `content/${WORKSHOP_ID}` },
      }),
    );
    writeFileSync(join(steam, 'content', WORKSHOP_ID, 'addons', 'map_pack.pbo'), 'workshop map');
    // The game: a script that records its arguments and working folder.
    const arma = join(dir, 'Arma 3');
    mkdirSync(arma, { recursive: true });
    writeFileSync(
      join(arma, 'arma3battleye.exe'),
      `#!/bin/sh\n{ pwd; printf '%s\\n' "$@"; } > "${join(dir, 'game-args.tmp')}"\nmv "${join(dir, 'game-args.tmp')}" "${join(dir, 'game-args')}"\n`,
    );
    chmodSync(join(arma, 'arma3battleye.exe'), 0o755);
    mkdirSync(join(dir, 'mods'));

    w = await LauncherWindow.start({
      name: 'play',
      env: { ZELLWYN_DIST_BASE_URL: pack.baseUrl, ZELLWYN_STEAM_SIM: steam, ...NO_SHADER_CACHE },
      settings: settingsRecord({
        ...LAUNCH_ARGS,
        armaPath: arma,
        modInstallPath: join(dir, 'mods'),
      }),
    });
  });

  afterAll(async () => {
    await closeWindow(w);
    await pack?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('checks, updates with live progress, and starts the game with the typed name', async () => {
    await open(w, '/play');
    // The check shows the plan: four files and the Workshop item still to install.
    await w.waitFor('the plan', async () => (await text(w, 'main-button'))?.startsWith('UPDATE('));
    expect(await text(w, 'game-version')).toBe('GAME V2.1.0');
    expect(await text(w, 'patch-notes')).toContain('Fahrzeuge repariert');
    expect(
      await w.execute(
        'return document.querySelector(\'[data-testid="list-download"]\').textContent',
      ),
    ).toContain('Files to Download (4)');
    expect(await text(w, 'list-workshop')).toContain('Needs Download');
    const size = (3 * 1024 * 1024 + 9 * 5000 + 3 + 18 + 1024) / (1024 * 1024);
    expect(await text(w, 'main-button')).toBe(`UPDATE(${Math.round(size * 100) / 100} MB)`);
    expect(w.ipcCalls()).toContain('check_for_updates');
    await w.screenshot('01-play-plan');

    // Every label and bar the page shows during the update, as it shows them.
    await w.execute(`
      window.__seen = [];
      const note = () => {
        const label = document.querySelector('[data-testid="progress-label"]')?.textContent ?? '';
        const percent = document.querySelector('[data-testid="progress-percent"]')?.textContent ?? '';
        const details = document.querySelector('[data-testid="progress-details"]')?.textContent ?? '';
        const last = window.__seen[window.__seen.length - 1];
        if (!last || last.label !== label || last.percent !== percent || last.details !== details)
          window.__seen.push({ label, percent, details });
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    `);
    await w.click('[data-testid="main-button"]');
    await w.waitFor(
      'the Workshop download',
      async () => (await text(w, 'progress-details'))?.startsWith('Current ModMap Pack'),
      30000,
    );
    expect(await text(w, 'main-button')).toBe('Updating...');
    // The file of the last byte-progress event of the file phase.
    expect(filesUnder(pack.source).map((p) => `Current: ${p}`)).toContain(
      await text(w, 'current-file'),
    );
    await w.screenshot('02-play-updating');
    await w.waitFor(
      'the end of the update',
      async () => (await text(w, 'main-button')) === 'Play',
      60000,
    );
    await w.screenshot('03-play-ready');

    type Seen = { label: string; percent: string; details: string };
    const seen = await w.execute<Seen[]>('return window.__seen');
    const labels = [...new Set(seen.map((s) => s.label))];
    // Events come in batches, so the file phase on loopback may pass between two paints;
    // the Workshop phase, half a second per step, always shows.
    expect(labels).toEqual(
      expect.arrayContaining([
        'Workshop: Processing workshop mod: Map Pack',
        'All files up to date',
      ]),
    );
    // The Workshop bar moves with the simulated Steam's steps.
    const workshopPercents = [
      ...new Set(seen.filter((s) => s.details.startsWith('Current Mod')).map((s) => s.percent)),
    ];
    expect(workshopPercents.length).toBeGreaterThan(2);
    expect(seen.at(-1)).toMatchObject({ label: 'All files up to date', percent: '100%' });

    // The mod folder equals the pack, with the Workshop item's files and its record beside it.
    const modFolder = join(dir, 'mods', '@Zellwyn');
    const packFiles = filesUnder(pack.source);
    expect(filesUnder(modFolder)).toEqual(
      ['.workshop_tracking.json', 'addons/map_pack.pbo', ...packFiles].sort(),
    );
    for (const path of packFiles)
      expect(
        readFileSync(join(modFolder, path)).equals(readFileSync(join(pack.source, path))),
        path,
      ).toBe(true);
    expect(await text(w, 'up-to-date')).toContain('Du bist auf dem neuesten Stand!');

    // A new name of the player's own, typed; the game starts with it once it is saved.
    await w.waitFor('the name field', () =>
      w.execute('return !!document.querySelector(\'[data-testid="name-field"]\')'),
    );
    await w.click('[data-testid="name-close"]');
    await w.click('[data-testid="name-picker"]');
    await w.clickText('[data-testid="profile-list"] button', 'Custom name...');
    await w.type('[data-testid="name-field"]', 'Anna Berg');
    // The delayed save of the name stored when the field closed has passed.
    await sleep(1500);
    const before = w.ipcCalls().length;
    await w.screenshot('04-play-name');
    await w.click('[data-testid="main-button"]');
    const argsFile = join(dir, 'game-args');
    await w.waitFor('the game to start', () => existsSync(argsFile));
    const calls = w.ipcCalls().slice(before);
    expect(calls.filter((c) => c !== 'plugin:event|unlisten')).toEqual([
      'save_settings',
      'save_settings',
      'launch_game',
    ]);
    expect(w.settingsFile()?.characterName).toBe('Anna Berg');
    expect(readFileSync(argsFile, 'utf8').split('\n').filter(Boolean)).toEqual([
      join(dir, 'Arma 3'),
      '-noSplash',
      '-name=Anna%20Berg',
      '-world=empty',
      `-mod=${modFolder}`,
    ]);
    // The page stays as it was.
    expect(await text(w, 'main-button')).toBe('Play');
    await w.screenshot('05-play-launched');
  });
});

describe('a game start that cannot be made', () => {
  let pack: Pack;
  let dir: string;
  let w: LauncherWindow;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'zl-no-game-'));
    pack = await servePack([
      { path: 'addons/zellwyn_core.pbo', content: 'core data '.repeat(1000) },
      { path: 'mod.cpp', content: 'name = "Zellwyn";\n' },
    ]);
    // The mod folder already holds the pack, so the page offers the start at once.
    cpSync(pack.source, join(dir, 'mods', '@Zellwyn'), { recursive: true });
    // A game folder without the game, for the Settings page's folder dialog.
    mkdirSync(join(dir, 'Empty Game'));
    writeFileSync(join(dir, 'answers'), `${join(dir, 'Empty Game')}\n`);
    w = await LauncherWindow.start({
      name: 'play-no-game',
      env: {
        ZELLWYN_DIST_BASE_URL: pack.baseUrl,
        ZELLWYN_DIALOG_ANSWERS: join(dir, 'answers'),
        ...NO_SHADER_CACHE,
      },
      // No saved name: the name field, which saves when it loses the focus, stays closed.
      settings: settingsRecord({ modInstallPath: join(dir, 'mods'), characterName: '' }),
    });
  });

  afterAll(async () => {
    await closeWindow(w);
    await pack?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Every toast text the page has shown since the observer was set, whether still shown or gone.
  const toastsSeen = () => w.execute<string[]>('return window.__toastsSeen');
  const pressPlay = async (expected: string) => {
    await w.waitFor('the start button', async () => (await text(w, 'main-button')) === 'Play');
    // The toasts of earlier saves lie over the button until they expire.
    await w.waitFor('no toast on screen', () =>
      w.execute('return document.querySelectorAll("[role=status]").length === 0'),
    );
    const launches = w.ipcCalls().filter((c) => c === 'launch_game').length;
    await w.click('[data-testid="main-button"]');
    await w.waitFor('the refused start', () =>
      w.ipcCalls().filter((c) => c === 'launch_game').length > launches ? true : undefined,
    );
    await w.waitFor(`the toast "${expected}"`, async () => (await toastsSeen()).includes(expected));
  };

  it("shows the back end's text without a game folder and with one that lacks the game", async () => {
    await open(w, '/play');
    await w.execute(`
      window.__toastsSeen = [];
      const note = () => {
        for (const toast of document.querySelectorAll('[role=status]'))
          if (!window.__toastsSeen.includes(toast.textContent)) window.__toastsSeen.push(toast.textContent);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    `);

    await pressPlay('Config Error: Arma 3 path not configured');
    await w.screenshot('11-play-no-game-folder');
    // The page stays as it was: no update error, the start offered again.
    expect(await w.execute('return !!document.querySelector(\'[data-testid="error-box"]\')')).toBe(
      false,
    );
    expect(await text(w, 'main-button')).toBe('Play');

    await open(w, '/settings');
    await w.waitFor('the rows', async () =>
      w.execute('return document.querySelectorAll(\'[data-testid="path-value"]\').length === 2'),
    );
    // The rows' buttons can follow the rows by a render: waited for, not taken at once.
    const arma = await w.waitFor(
      'the game folder button',
      async () => (await w.findAll('[data-testid="path-value"] + button'))[0],
    );
    await w.click(arma);
    await w.waitFor(
      'the game folder',
      () => w.settingsFile()?.armaPath === join(dir, 'Empty Game'),
    );

    await open(w, '/play');
    const notFound = `Launch Failed: Arma 3 executable not found at ${join(dir, 'Empty Game', 'arma3battleye.exe')}`;
    await pressPlay(notFound);
    await w.screenshot('12-play-game-missing');
    expect(await toastsSeen()).toEqual(
      expect.arrayContaining(['Config Error: Arma 3 path not configured', notFound]),
    );
    expect(await text(w, 'main-button')).toBe('Play');
  });
});

describe('the Settings page', () => {
  let dir: string;
  let w: LauncherWindow;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'zl-settings-'));
    mkdirSync(join(dir, 'Arma 3'));
    mkdirSync(join(dir, 'Mods'));
    // The folder dialogs answer in turn: the game folder, the mod folder, then a cancel.
    writeFileSync(join(dir, 'answers'), `${join(dir, 'Arma 3')}\n${join(dir, 'Mods')}\n\n`);
    w = await LauncherWindow.start({
      name: 'settings',
      env: { ZELLWYN_DIALOG_ANSWERS: join(dir, 'answers'), ...NO_SHADER_CACHE },
      settings: settingsRecord({ armaFixedLaunchArgs: LAUNCH_ARGS.armaFixedLaunchArgs }),
    });
  });

  afterAll(async () => {
    await closeWindow(w);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const paths = () =>
    w.execute<string[]>(
      'return [...document.querySelectorAll(\'[data-testid="path-value"]\')].map((p) => p.textContent)',
    );
  const saves = () => w.ipcCalls().filter((c) => c === 'save_settings').length;
  const toasts = () =>
    w.execute<string[]>(
      'return [...document.querySelectorAll("[role=status]")].map((t) => t.textContent)',
    );

  it('picks both folders through the system dialog', async () => {
    await open(w, '/settings');
    // The page reads the settings again when it opens; its rows show once they are back.
    await w.waitFor(
      'the page to read the settings',
      () => w.ipcCalls().filter((c) => c === 'get_settings').length >= 2,
    );
    await w.waitFor('the rows', async () => (await paths()).length === 2);
    expect(await paths()).toEqual(['No path selected', 'No path selected']);
    await w.screenshot('06-settings');
    const [arma, mods] = await w.findAll('[data-testid="path-value"] + button');
    await w.click(arma);
    await w.waitFor('the game folder', async () => (await paths())[0] === join(dir, 'Arma 3'));
    await w.click(mods);
    await w.waitFor('the mod folder', async () => (await paths())[1] === join(dir, 'Mods'));
    await w.waitFor('the saves', () => w.settingsFile()?.modInstallPath === join(dir, 'Mods'));
    expect(w.settingsFile()).toMatchObject({
      armaPath: join(dir, 'Arma 3'),
      modInstallPath: join(dir, 'Mods'),
    });
    // The back end makes the mod folder's @Zellwyn once it has written the file.
    await w.waitFor('the @Zellwyn folder', () => existsSync(join(dir, 'Mods', '@Zellwyn')));
    // A cancelled dialog changes nothing.
    await w.click(arma);
    await sleep(1000);
    expect(await paths()).toEqual([join(dir, 'Arma 3'), join(dir, 'Mods')]);
    await w.screenshot('07-settings-folders');
  });

  it('saves typed launch parameters once, 600 ms after the last keystroke', async () => {
    // Let the delayed saves of the folder choices pass first.
    await sleep(1500);
    const before = saves();
    await w.type('#launch-params', '-noPause -skipIntro');
    await w.waitFor('the delayed save', () => saves() > before);
    await sleep(1500);
    expect(saves() - before).toBe(1);
    expect(w.settingsFile()?.launchParams).toBe('-noPause -skipIntro');
    await w.screenshot('08-settings-launch-parameters');
  });

  it('revoking stays open while the revocation cannot be written, and closes once it can', async () => {
    const file = join(w.home, 'config', 'com.zellwyn.launcher', 'launcher_settings.json');
    const content = readFileSync(file, 'utf8');
    // A folder where the file belongs: the back end's write fails.
    rmSync(file);
    mkdirSync(file);
    await w.clickText('button', 'Revoke acceptance');
    await w.screenshot('09-settings-revoke-question');
    await w.clickText('[role=dialog] button', 'Revoke & Exit');
    await w.waitFor('the error toast', async () =>
      (await toasts()).some((t) => t.includes('Failed to save settings')),
    );
    expect(await w.execute('return !!document.querySelector("[role=dialog]")')).toBe(false);
    expect(await text(w, 'tos-badge')).toBe('Accepted');
    await sleep(300);
    await w.screenshot('10-settings-revoke-refused');
    await sleep(1000);
    expect(existsSync(join(w.home, 'exit-status'))).toBe(false);
    expect(w.ipcCalls()).not.toContain('close_app');

    // Writable again: the revocation takes and the launcher ends.
    rmSync(file, { recursive: true });
    writeFileSync(file, content);
    await w.clickText('button', 'Revoke acceptance');
    await w.clickText('[role=dialog] button', 'Revoke & Exit').catch(() => {});
    expect(await w.exitStatus()).toBe(0);
    expect(w.settingsFile()?.tosAccepted).toBe(false);
  });
});
