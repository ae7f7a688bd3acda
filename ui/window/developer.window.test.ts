// Developer mode in the real window with the real back end: the developer page and each of
// its tabs against a distribution server on loopback (live manifest, version list and the
// manifests of published versions) and a Steam Web API on loopback; the commands the back
// end does not define, and the server telemetry page, which cannot open its WebSocket here.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  freePort,
  LauncherWindow,
  servePack,
  settingsRecord,
  type ElementRef,
  type Pack,
} from './harness';

const mod = (id: string, title: string, sizeBytes: number) => ({
  id,
  title,
  previewUrl: '',
  fileSize: `${sizeBytes / 1048576} MB`,
  sizeBytes,
  updated: 'Jan 1, 2026',
});

/** Adds older published versions beside the one zl-pack made, as the server lists them. */
function publishHistory(pack: Pack): void {
  const dir = join(pack.root, 'zellwyn');
  const live = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  const older = [
    {
      version: '1.1.0',
      timestamp: '2025-11-20T09:15:00Z',
      description: 'Second release\nwith two lines',
      files: live.files.slice(0, 1),
      workshop_mods: [],
    },
    {
      version: '1.0.0',
      timestamp: '2025-10-01T18:00:00Z',
      description: '',
      files: [],
      workshop_mods: [],
    },
  ];
  for (const manifest of older)
    writeFileSync(join(dir, 'manifests', `${manifest.version}.json`), JSON.stringify(manifest));
  const entry = (m: {
    version: string;
    timestamp: string;
    description: string;
    files: unknown[];
    workshop_mods: unknown[];
  }) => ({
    version: m.version,
    timestamp: m.timestamp,
    description: m.description,
    file_count: m.files.length,
    workshop_mod_count: m.workshop_mods.length,
  });
  writeFileSync(
    join(dir, 'versions.json'),
    JSON.stringify({ versions: [entry(live), ...older.map(entry)] }),
  );
}

/** The Steam Web API's published-file details for one known item; any other id is invalid. */
async function serveSteamApi(): Promise<{ baseUrl: string; server: Server }> {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const id = new URLSearchParams(body).get('publishedfileids[0]') ?? '';
      const known = id === '3300000001';
      const details = known
        ? {
            publishedfileid: id,
            result: 1,
            title: 'Queried Mod',
            file_size: '2097152',
            preview_url: '',
            time_updated: 1767225600,
          }
        : { publishedfileid: id, result: 9 };
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ response: { publishedfiledetails: [details] } }));
    });
  });
  const port = await freePort();
  await new Promise<void>((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { baseUrl: `http://127.0.0.1:${port}`, server };
}

// Texts are read from the document: the driver's visible-text reading gives nothing for
// text inside boxes that clip their overflow (truncated lines, the scan button), though
// the screenshots show it.
const texts = (w: LauncherWindow, css: string) =>
  w.execute<string[]>(
    'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)',
    css,
  );
const content = (w: LauncherWindow, css: string) =>
  w.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', css);
const value = (w: LauncherWindow, css: string) =>
  w.execute<string>('return document.querySelector(arguments[0]).value', css);

/** The first element matching `css` whose text is `text`, once there is one. */
const byText = (w: LauncherWindow, css: string, text: string) =>
  w.waitFor<ElementRef>(`"${text}" in ${css}`, async () => {
    const found = await w.execute<ElementRef | null>(
      'return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null',
      css,
      text,
    );
    return found ?? undefined;
  });
const clickText = async (w: LauncherWindow, css: string, text: string) =>
  w.click(await byText(w, css, text));
const waitText = (w: LauncherWindow, css: string, text: string) =>
  w.waitFor(`"${text}" at ${css}`, async () => (await content(w, css)) === text);

async function openTab(w: LauncherWindow, label: string): Promise<void> {
  await clickText(w, '[role=tab]', label);
  await waitText(w, '[role=tab][aria-selected=true]', label);
}

describe('the developer page with the real back end', () => {
  let w: LauncherWindow;
  let pack: Pack;
  let steam: { baseUrl: string; server: Server };
  let work: string;

  beforeAll(async () => {
    pack = await servePack(
      [
        { path: 'addons/core.pbo', content: 'core' },
        { path: 'addons/map.pbo', content: 'map data' },
      ],
      {
        version: '1.2.0',
        description: 'Live patch',
        workshopMods: [
          mod('3100000001', 'Live Mod A', 1048576),
          mod('3100000002', 'Live Mod B', 2097152),
        ],
      },
    );
    publishHistory(pack);
    steam = await serveSteamApi();
    work = mkdtempSync(join(tmpdir(), 'zl-dev-'));
    mkdirSync(join(work, 'pack'));
    writeFileSync(join(work, 'Launcher_2.1.0_setup.exe'), 'installer');
    writeFileSync(
      join(work, 'Launcher_2.1.0_setup.exe.sig'),
      'untrusted comment: signature\nRWQ=\n',
    );
    writeFileSync(join(work, 'dialog-answers'), `${join(work, 'Launcher_2.1.0_setup.exe')}\n`);
    w = await LauncherWindow.start({
      name: 'developer',
      settings: settingsRecord({ devModePath: join(work, 'pack') }),
      env: {
        ZELLWYN_DIST_BASE_URL: pack.baseUrl,
        ZELLWYN_STEAM_WEB_API_BASE: steam.baseUrl,
        ZELLWYN_DIALOG_ANSWERS: join(work, 'dialog-answers'),
      },
    });
  });

  afterAll(async () => {
    await w?.close();
    await pack?.stop();
    steam?.server.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('stays locked: no developer entries, and the password check is a command the back end does not define', async () => {
    expect(await w.findAll('aside a[href="/developer"], aside a[href="/server"]')).toHaveLength(0);
    // Straight through the page's bridge, as the settings page's password dialog sends it.
    const reply = await w.executeAsync<string>(`
      const request = JSON.stringify({ cmd: 'verify_dev_password', args: { password: 'guess' } });
      const reply = await window.webkit.messageHandlers.ipc.postMessage(request);
      return typeof reply === 'string' ? reply : JSON.stringify(reply);`);
    expect(JSON.parse(reply)).toEqual({
      ok: false,
      error: 'Command verify_dev_password not found',
    });
  });

  it('opens at "/developer" on Local Mods; a scan ends without changes', async () => {
    await w.call('POST', '/url', { url: 'zellwyn://localhost/developer' });
    await w.waitFor(
      'the developer page',
      async () => (await w.findAll('[role=tablist]')).length === 1,
    );
    await w.waitFor(
      'the stored acceptance',
      async () => (await w.findAll('[role=dialog]')).length === 0,
    );
    expect(await texts(w, '[role=tab]')).toEqual([
      'Local Mods',
      'Workshop Mods',
      'Version History',
      'Launcher Update',
    ]);
    expect(await content(w, '[role=tab][aria-selected=true]')).toBe('Local Mods');
    await w.waitFor(
      'the live version',
      async () => (await content(w, '[data-testid=live-version]')) === 'v1.2.0',
    );

    await clickText(w, 'button', 'Scan for Changes');
    await w.waitFor('the scan call', () => w.ipcCalls().includes('scan_dev_changes'));
    await w.waitFor('the scan to end', () =>
      w.execute<boolean>(
        'const b = [...document.querySelectorAll("button")].find((e) => e.textContent === "Scan for Changes"); return !!b && !b.disabled',
      ),
    );
    await byText(w, 'p', 'No changes detected or scan not run.');
    await w.screenshot('01-local-mods');
  });

  it('Workshop Mods: the live items, the error of the scan, a query, removing and restoring', async () => {
    await openTab(w, 'Workshop Mods');
    expect(await content(w, '[role=alert]')).toBe('Command scan_dev_changes not found');
    await w.waitFor(
      'the included list',
      async () => (await w.findAll('[data-testid=included-row]')).length === 2,
    );
    expect(await texts(w, '[data-testid=included-row] p[title]')).toEqual([
      'Live Mod A',
      'Live Mod B',
    ]);

    const field = await w.find('input[placeholder^="Enter Steam Workshop ID"]');
    await w.type(field, '3300000001');
    await clickText(w, 'button', 'Query');
    await w.waitFor(
      'the preview',
      async () => (await w.findAll('[data-testid=preview-card]')).length === 1,
    );
    const card = await content(w, '[data-testid=preview-card]');
    expect(card).toContain('Queried Mod');
    expect(card).toContain('Size: 2.0 MB • Updated: 2026-01-01');
    expect(card).toContain('NO IMG');
    await w.screenshot('02-workshop-preview');
    await clickText(w, '[data-testid=preview-card] button', 'Add to Manifest');
    await w.waitFor(
      'the added item',
      async () => (await w.findAll('[data-testid=included-row]')).length === 3,
    );

    await w.clear(field);
    await w.type(field, '42');
    await clickText(w, 'button', 'Query');
    await w.waitFor(
      'the query error',
      async () => (await content(w, '[role=alert]')) === 'Mod not found or Steam API error',
    );

    // The row's buttons show under the pointer; the click moves it there.
    await w.click('[data-testid=included-row] button[title="Remove from manifest"]');
    await w.waitFor(
      'the removed section',
      async () => (await w.findAll('[data-testid=removed-row]')).length === 1,
    );
    expect(await content(w, '[data-testid=removed-section]')).toContain('Live Mod A');
    expect(await texts(w, '[data-testid=summary-section]')).toEqual([
      'Workshop Added1+[WS] Queried Mod',
      'Workshop Removed1-[WS] Live Mod A',
      'Workshop Unchanged1=[WS] Live Mod B',
    ]);
    await w.screenshot('03-workshop-removed');
    await clickText(w, '[data-testid=removed-row] button', 'Restore');
    await w.waitFor(
      'the restored item',
      async () => (await w.findAll('[data-testid=removed-row]')).length === 0,
    );
    expect(await texts(w, '[data-testid=included-row] p[title]')).toEqual([
      'Live Mod B',
      'Queried Mod',
      'Live Mod A',
    ]);
  });

  it('the release panel submits to a command the back end does not define', async () => {
    await w.clear('#release-version');
    await w.type('#release-version', '1.2.0');
    await byText(w, '#release-version ~ span', 'Same as Live');
    await clickText(w, 'button', 'SUBMIT PATCH');
    await byText(w, 'button', 'SUBMIT PATCH');
    await w.waitFor(
      'the build error',
      async () => (await content(w, '[role=alert]')) === 'Command submit_build not found',
    );
    await w.screenshot('04-submit-refused');
  });

  it('Version History lists the versions of the distribution server and opens their manifests', async () => {
    await openTab(w, 'Version History');
    await w.waitFor(
      'the versions',
      async () => (await w.findAll('[data-testid=version-entry]')).length === 3,
    );
    const entries = await texts(w, '[data-testid=version-entry] button p.font-mono');
    expect(entries).toEqual(['v1.2.0', 'v1.1.0', 'v1.0.0']);
    const first = await content(w, '[data-testid=version-entry]');
    expect(first).toContain('LATEST');
    expect(first).toContain('2 files');
    expect(first).toContain('2 mods');

    const headers = await w.findAll('[data-testid=version-entry] > button');
    await w.click(headers[0]);
    await w.waitFor(
      'the live manifest',
      async () => (await texts(w, '[data-testid=version-details] h5')).length === 3,
    );
    expect(await texts(w, '[data-testid=version-details] h5')).toEqual([
      'Patch Notes',
      'Workshop Mods (2)',
      'Files (2)',
    ]);
    expect(await content(w, '[data-testid=version-details]')).toContain('addons/core.pbo');
    await w.screenshot('05-version-history');

    await w.click(headers[1]);
    await w.waitFor(
      'the older manifest',
      async () =>
        (await texts(w, '[data-testid=version-details] h5')).join() === 'Patch Notes,Files (1)',
    );
    expect(await w.findAll('[data-testid=version-details]')).toHaveLength(1);
    expect(await content(w, '[data-testid=version-details] p')).toBe(
      'Second release\nwith two lines',
    );
    await w.click(headers[1]);
    await w.waitFor(
      'the entry to close',
      async () => (await w.findAll('[data-testid=version-details]')).length === 0,
    );
  });

  it('Launcher Update: Browse fills the installer and its signature; publishing is refused', async () => {
    await openTab(w, 'Launcher Update');
    expect(await w.findAll('[data-testid=release-panel]')).toHaveLength(0);
    await clickText(w, 'button', 'Browse');
    await w.waitFor('the installer path', async () =>
      (await value(w, '#publish-installer')).endsWith('Launcher_2.1.0_setup.exe'),
    );
    // The signature beside the installer is read next, without its closing line break.
    await w.waitFor(
      'the signature',
      async () => (await value(w, '#publish-signature')) === 'untrusted comment: signature\nRWQ=',
    );

    const publishDisabled = () =>
      w.execute<boolean>(
        'return [...document.querySelectorAll("button")].find((b) => b.textContent === "PUBLISH UPDATE").disabled',
      );
    expect(await publishDisabled()).toBe(true);
    await w.type('#publish-version', '2.1.0');
    expect(await publishDisabled()).toBe(false);
    await clickText(w, 'button', 'PUBLISH UPDATE');
    await w.waitFor(
      'the publish error',
      async () =>
        (await content(w, '[role=alert]')) === 'Command publish_launcher_update not found',
    );
    expect(await value(w, '#publish-version')).toBe('2.1.0');
    await w.screenshot('06-launcher-update');
  });

  it('the telemetry page cannot open a WebSocket from the secure page, and does not retry', async () => {
    await w.call('POST', '/url', { url: 'zellwyn://localhost/server' });
    await byText(w, 'h2', 'Server Telemetry');
    await w.waitFor(
      'the stored acceptance',
      async () => (await w.findAll('[role=dialog]')).length === 0,
    );
    expect(await value(w, 'input[placeholder="ws://ip:port/telemetry"]')).toBe(
      'ws://127.0.0.1:8080/telemetry',
    );
    await clickText(w, 'button', 'Connect');
    await waitText(w, '[data-testid=status-label]', 'Error');
    // This web view refuses a ws: address from the page's secure origin at once, in the
    // constructor: the error is final and no reconnect is armed.
    expect(await content(w, '[data-testid=server-error]')).toBe(
      'Failed to connect: The operation is insecure.',
    );
    await new Promise((resolve) => setTimeout(resolve, 5500));
    expect(await content(w, '[data-testid=status-label]')).toBe('Error');
    expect(await content(w, '[data-testid=telemetry-log]')).toContain('Connect to see logs');
    await w.screenshot('07-server-telemetry');
  });

  it('draws the figures, the chart, the players and the log in this web view from a stand-in socket', async () => {
    // No telemetry server is reachable from the page, so the driver puts a socket of its
    // own in the page's place; everything after the socket is the page as built.
    await w.execute(`
      window.WebSocket = class {
        static OPEN = 1;
        constructor(url) {
          this.url = url;
          this.readyState = 0;
          window.__telemetrySocket = this;
          setTimeout(() => { this.readyState = 1; this.onopen && this.onopen({}); }, 0);
        }
        send() {}
        close() { this.readyState = 3; }
      };`);
    await clickText(w, 'button', 'Connect');
    await waitText(w, '[data-testid=status-label]', 'Connected');
    const fps = [55, 48, 36.5, 18.2, 42, 60.04];
    await w.execute(
      `const socket = window.__telemetrySocket;
      for (const [i, fps] of arguments[0].entries()) {
        socket.onmessage({ data: JSON.stringify({
          mission: 'Altis Life', fps, player_count: 2,
          players: [
            { uid: 'u1', name: 'Max', callsign: 'Viper', dept: 'POLICE', side: 'WEST', vehicle: 'Hunter', speed: 87.6, x: 14321.4, y: 16012.9 },
            { uid: 'u2', name: 'Anna', dept: 'UNKNOWN', side: 'CIV', vehicle: '', speed: i, x: 3560, y: 13100 },
          ],
        }) });
      }
      socket.onmessage({ data: '<b>not json</b>' });`,
      fps,
    );
    await waitText(w, '[data-testid=fps-chart] h3', 'FPS History (6 samples)');
    expect(await texts(w, '[data-testid=stat-value]')).toEqual([
      'Altis Life',
      '2',
      '60.0',
      '0h 0m 0s',
    ]);
    await w.waitFor(
      'the bars',
      async () =>
        (await w.findAll('[data-testid=fps-chart] .recharts-bar-rectangle')).length === fps.length,
    );
    expect(await texts(w, '[data-testid=player-table] tbody td:first-child')).toEqual([
      'Anna',
      'ViperPOLICE',
    ]);
    expect(await content(w, '[data-testid=telemetry-log] h3')).toBe('Telemetry Log (7)');
    expect(await texts(w, '[data-testid=log-line] span:last-child')).toContain('<b>not json</b>');
    expect(await w.findAll('[data-testid=telemetry-log] b')).toHaveLength(0);
    await w.screenshot('08-server-telemetry-data');
    await clickText(w, 'button', 'Disconnect');
    await waitText(w, '[data-testid=status-label]', 'Disconnected');
  });
});
