// The Dashboard, News and Downloads pages in the real window with the real back end:
// everything they load comes from the launcher's own origin, the slideshow runs on its
// timer, and the Downloads page's start reaches the simulated sync, whose events the
// page does not follow.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LauncherWindow } from './harness';

const ORIGIN = 'zellwyn://localhost';

// Every address the page has loaded or names: fetched resources (this web view lists
// none for its own scheme), images, scripts, style sheets, the url()s of the style rules
// and the background images of every element.
const PAGE_ADDRESSES = `
  const urls = performance.getEntriesByType('resource').map((e) => e.name);
  const named = (text) => [...text.matchAll(/url\\("?([^")]+)"?\\)/g)].map((m) => new URL(m[1], document.baseURI).href);
  for (const img of document.images) urls.push(img.currentSrc || img.src);
  for (const s of document.scripts) if (s.src) urls.push(s.src);
  for (const l of document.querySelectorAll('link[href]')) urls.push(l.href);
  for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) urls.push(...named(rule.cssText));
  for (const el of document.querySelectorAll('*')) urls.push(...named(getComputedStyle(el).backgroundImage));
  return [...new Set(urls)];`;

// The image addresses the script names: the slideshow gives only the layers near the shown
// one their photograph, so the page itself names three of the eleven at a time.
const SCRIPT_IMAGES = `
  const script = [...document.scripts].find((s) => s.src);
  const text = await (await fetch(script.src)).text();
  return [...text.matchAll(/\\/assets\\/[\\w-]+\\.(?:jpg|png)/g)].map((m) => new URL(m[0], document.baseURI).href);`;

/** Loads every image address of the page once more and gives its width, proving it is served. */
const IMAGE_WIDTHS = `
  return Promise.all([...new Set(args[0])].filter((url) => /\\.(jpg|png)$/.test(url)).map(async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    return [url.replace(/^.*\\/assets\\//, ''), image.naturalWidth];
  }));`;

/** The file name of the one opaque slide, e.g. "1-B1Hg-n9E.jpg". */
const shownSlide = (w: LauncherWindow) =>
  w.execute<string[]>(`return [...document.querySelectorAll('[data-testid=hero-slide]')]
      .filter((el) => getComputedStyle(el).opacity === '1')
      .map((el) => getComputedStyle(el).backgroundImage.replace(/^.*\\/assets\\/([^")]+).*$/, '$1'))`);

// By content: WebDriver's visible text is empty for a one-line box that truncates.
const byTestId = (w: LauncherWindow, id: string) =>
  w.execute<string>(`return document.querySelector('[data-testid=${id}]').textContent`);

describe('Dashboard, News and Downloads in the window', () => {
  let w: LauncherWindow;

  beforeAll(async () => {
    w = await LauncherWindow.start({ name: 'pages' });
    await w.click((await w.findAll('[role=dialog] input[type=checkbox]'))[4]);
    await w.clickText('[role=dialog] button', 'Accept & Continue');
    await w.waitFor(
      'the dialog to go',
      async () => !(await w.execute('return !!document.querySelector("[role=dialog]")')),
    );
  });

  afterAll(async () => w?.close());

  it('every address of the dashboard is the own origin, and each image is served whole', async () => {
    const addresses = await w.execute<string[]>(PAGE_ADDRESSES);
    expect(addresses.filter((url) => !url.startsWith(`${ORIGIN}/`))).toEqual([]);
    expect(addresses.some((url) => /\/assets\/index-[\w-]{8}\.js$/.test(url))).toBe(true);
    expect(addresses.some((url) => /\/assets\/index-[\w-]{8}\.css$/.test(url))).toBe(true);
    // The logo and the eleven photographs, each named by the page or its script and served
    // by the launcher.
    const named = await w.executeAsync<string[]>(SCRIPT_IMAGES);
    expect(named.filter((url) => !url.startsWith(`${ORIGIN}/`))).toEqual([]);
    const widths = await w.executeAsync<[string, number][]>(IMAGE_WIDTHS, [...addresses, ...named]);
    expect(widths.map(([name, width]) => [name.replace(/-[\w-]{8}\./, '.'), width]).sort()).toEqual(
      [
        ...['1', '10', '11', '2', '3', '4', '5', '6', '7', '8', '9'].map((n) => [`${n}.jpg`, 1920]),
        ['zellwyn_new.png', 256],
      ].sort(),
    );
    expect(await w.text('main h2')).toBe('Zellwyn');
  });

  it('the news page shows its four cards; back on the dashboard the slideshow starts at photograph 1', async () => {
    await w.navigate('/news');
    expect(await w.text('main h2')).toBe('Latest Intel');
    const titles = await w.execute<string[]>(
      'return [...document.querySelectorAll("main article h3")].map((h) => h.textContent)',
    );
    expect(titles).toEqual([
      'Operation Thunder 1',
      'Operation Thunder 2',
      'Operation Thunder 3',
      'Operation Thunder 4',
    ]);
    await w.click('main article');
    expect(await w.execute('return location.pathname')).toBe('/news');
    expect(
      (await w.execute<string[]>(PAGE_ADDRESSES)).filter((url) => !url.startsWith(`${ORIGIN}/`)),
    ).toEqual([]);
    await w.screenshot('01-news');

    await w.navigate('/');
    expect(await shownSlide(w)).toEqual([expect.stringMatching(/^1-[\w-]{8}\.jpg$/)]);
    // No window manager gives the window the focus on this bare display, so the shell told
    // the page it is not in front and the slideshow rests; a player's window has the focus.
    await w.execute('document.documentElement.removeAttribute("data-window-inactive")');
    await w.screenshot('02-dashboard');
    // Next in text order comes 10, after 10 s and a fade of one.
    await w.waitFor(
      'photograph 10',
      async () => /^10-/.test((await shownSlide(w))[0] ?? ''),
      13_000,
    );
    expect(await shownSlide(w)).toHaveLength(1);
    await w.screenshot('03-dashboard-next-photograph');
  });

  it('the downloads page starts the simulated sync and stays on its status words', async () => {
    // No link leads to the page: it is opened by its address.
    await w.call('POST', '/url', { url: `${ORIGIN}/downloads` });
    await w.waitFor(
      'the page',
      async () =>
        (await w.execute('return document.querySelector("main h2")?.textContent')) ===
        'Mod Management',
    );
    // This test's own ear on the sync's events, beside the page's bridge: the page keeps
    // delivering as before, and its own listeners (none for these events) are untouched.
    await w.executeAsync(`
      window.__seen = [];
      const deliver = window.__zellwyn_deliver;
      window.__zellwyn_deliver = (batch) => {
        for (const m of batch) if (m.event) window.__seen.push(m);
        deliver(batch);
      };
      for (const [i, event] of ['download-progress', 'sync-complete'].entries()) {
        const reply = await window.webkit.messageHandlers.ipc.postMessage(
          JSON.stringify({ cmd: 'plugin:event|listen', args: { event, handler: 90001 + i } }));
        if (!JSON.parse(typeof reply === 'string' ? reply : JSON.stringify(reply)).ok) throw new Error('listen refused');
      }`);
    const opened = {
      status: await byTestId(w, 'sync-status'),
      file: await byTestId(w, 'sync-file'),
      percent: await byTestId(w, 'sync-percent'),
      button: await w.text('main button'),
    };
    expect(opened).toEqual({
      status: 'Ready to sync',
      file: 'Waiting for user...',
      percent: '0%',
      button: 'Check for Updates',
    });
    expect(await w.text('main')).toContain('0.0 MB/s');
    await w.screenshot('04-downloads-ready');

    await w.clickText('main button', 'Check for Updates');
    await w.findByText('main button', 'Pause');
    expect(w.ipcCalls()).toContain('start_sync');
    const seen = () =>
      w.execute<{ event: string; payload: Record<string, unknown> | null }[]>(
        'return window.__seen',
      );
    await w.waitFor('the sync to send progress', async () => (await seen()).length >= 5);
    const first = (await seen())[0];
    expect(first).toEqual({
      event: 'download-progress',
      payload: {
        status: 'downloading',
        currentFile: 'mod_part_0.pbo',
        filesCompleted: 0,
        filesTotal: 100,
        bytesDownloaded: 1_000_000,
        bytesTotal: 100_000_000,
        speedBytesPerSec: 5_242_880,
      },
    });
    expect({
      status: await byTestId(w, 'sync-status'),
      file: await byTestId(w, 'sync-file'),
      percent: await byTestId(w, 'sync-percent'),
    }).toEqual({
      status: 'Downloading updates...',
      file: 'Waiting for user...',
      percent: '0%',
    });
    await w.screenshot('05-downloads-downloading');

    await w.clickText('main button', 'Pause');
    await w.findByText('main button', 'Check for Updates');
    expect(await byTestId(w, 'sync-status')).toBe('paused');
    await w.screenshot('06-downloads-paused');

    // A second start answers, and the one simulated run goes on to its end unchanged.
    await w.clickText('main button', 'Check for Updates');
    await w.findByText('main button', 'Pause');
    await w.waitFor(
      'the end of the sync',
      async () => (await seen()).some((m) => m.event === 'sync-complete'),
      20_000,
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    const events = await seen();
    expect(
      events.map((m) => (m.event === 'download-progress' ? m.payload?.currentFile : m.event)),
    ).toEqual([
      ...Array.from({ length: 100 }, (_, step) => `mod_part_${step}.pbo`),
      'sync-complete',
    ]);
    expect(w.ipcCalls().filter((name) => /_sync$/.test(name))).toEqual([
      'start_sync',
      'pause_sync',
      'start_sync',
    ]);
    expect({
      status: await byTestId(w, 'sync-status'),
      percent: await byTestId(w, 'sync-percent'),
    }).toEqual({
      status: 'Downloading updates...',
      percent: '0%',
    });
    expect(
      (await w.execute<string[]>(PAGE_ADDRESSES)).filter((url) => !url.startsWith(`${ORIGIN}/`)),
    ).toEqual([]);
    await w.screenshot('07-downloads-after-sync');
  });
});
