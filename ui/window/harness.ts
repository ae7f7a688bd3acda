// The real window under test: Xvfb, WebKitWebDriver and the test build of the launcher
// with the real back end, a fresh home and configuration folder, a fake `xdg-open` that
// records what the launcher hands to the system, and (when asked) a mod pack served on
// loopback by `zl-pack serve`.
//
// Environment (set by CTest): ZL_LAUNCHER_BINARY (the test build of the launcher),
// ZL_PACK (the zl-pack tool), ZL_WINDOW_OUTPUT (where screenshots and logs go).
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer as createHttpServer, type ServerResponse } from 'node:http';
import { createServer } from 'node:net';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const LAUNCHER = process.env.ZL_LAUNCHER_BINARY ?? '';
export const ZL_PACK = process.env.ZL_PACK ?? '';
export const OUTPUT = process.env.ZL_WINDOW_OUTPUT ?? join(tmpdir(), 'zl-window-output');

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

// How much longer than on an idle machine a wait may take: the load per core (a busy or a
// 2-core machine) times ZELLWYN_TEST_TIME_SCALE, as the back end's test waits count it.
function timeScale(): number {
  const asked = Number(process.env.ZELLWYN_TEST_TIME_SCALE);
  const scale = Number.isFinite(asked) && asked >= 1 ? asked : 1;
  return scale * Math.max(1, loadavg()[0] / Math.max(1, cpus().length));
}

// `ms` is the time on an idle machine; the deadline grows with the load while it is waited for.
async function until<T>(
  what: string,
  probe: () => Promise<T | undefined> | T | undefined,
  ms = 15000,
): Promise<T> {
  const start = Date.now();
  let scale = timeScale();
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (error) {
      last = error;
    }
    scale = Math.max(scale, timeScale());
    if (Date.now() - start > ms * scale)
      throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await sleep(50);
  }
}

/** Waits until `probe` gives a value other than undefined, null or false. */
export const waitFor = until;

// ---- processes ----

const children = new Set<ChildProcess>();

function track(child: ChildProcess): ChildProcess {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

async function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await Promise.race([exited, sleep(3000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

/** Ends every process a test started; the window tests' setup file runs it after each file. */
export async function stopAll(): Promise<void> {
  await Promise.all([...children].map((child) => stop(child)));
}

process.once('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

/** A display of our own: Xvfb picks a free number itself, so parallel tests never clash. */
async function startXvfb(): Promise<{ display: string; child: ChildProcess }> {
  const child = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    }),
  );
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    const pipe = child.stdio[3] as NodeJS.ReadableStream;
    pipe.on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', () => reject(new Error('Xvfb ended before it gave a display')));
  });
  return { display, child };
}

// ---- the distribution server ----

export interface PackFile {
  path: string;
  content: string | Buffer;
}

/** Decides how the server answers one request: serve it, or break it as a server can. */
export type Fault = 'serve' | 'refuse' | 'cut';

export interface Pack {
  baseUrl: string;
  /** Every path asked for, in order. */
  requests: string[];
  /** Set to break requests from now on (the Node server only). */
  fault: (path: string) => Fault;
  /** The folder the pack was made from: what the mod folder must hold after an update. */
  source: string;
  root: string;
  stop: () => Promise<void>;
}

/**
 * Makes a pack of `files` with zl-pack and serves it on loopback: with `zl-pack serve`, or
 * with a Node server whose answers a test can break (`faults: true`).
 */
export async function servePack(
  files: PackFile[],
  options: {
    version?: string;
    workshopMods?: unknown[];
    description?: string;
    faults?: boolean;
  } = {},
): Promise<Pack> {
  const dir = mkdtempSync(join(tmpdir(), 'zl-pack-'));
  const source = join(dir, 'source');
  const root = join(dir, 'root');
  for (const file of files) {
    const target = join(source, file.path);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, file.content);
  }
  const port = await freePort();
  const baseUrl = `http://127.0.0.1:${port}`;
  const args = [source, root, '--base-url', baseUrl, '--version', options.version ?? '1.0.0'];
  if (options.description) args.push('--description', options.description);
  if (options.workshopMods) {
    writeFileSync(join(dir, 'workshop.json'), JSON.stringify(options.workshopMods));
    args.push('--workshop-mods', join(dir, 'workshop.json'));
  }
  const made = spawnSync(ZL_PACK, args, { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`zl-pack failed: ${made.stderr}`);
  const pack: Pack = {
    baseUrl,
    source,
    root,
    requests: [],
    fault: () => 'serve',
    stop: async () => {},
  };
  if (options.faults) {
    const server = serveWithFaults(root, port, pack);
    pack.stop = async () => {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    };
  } else {
    const server = track(
      spawn(ZL_PACK, ['serve', root, '--port', String(port)], {
        stdio: ['ignore', 'pipe', 'inherit'],
      }),
    );
    pack.stop = async () => {
      await stop(server);
      rmSync(dir, { recursive: true, force: true });
    };
  }
  await until('the pack server', async () => (await fetch(`${baseUrl}/zellwyn/manifest.json`)).ok);
  pack.requests.length = 0;
  return pack;
}

function serveWithFaults(root: string, port: number, pack: Pack) {
  const server = createHttpServer((req, res: ServerResponse) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    pack.requests.push(path);
    const file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const body = readFileSync(file);
    const fault = pack.fault(path);
    if (fault === 'refuse') {
      req.socket.destroy();
      return;
    }
    res.writeHead(200, {
      'content-length': body.length,
      'content-type': 'application/octet-stream',
    });
    if (fault === 'cut') {
      // Half the body, then the connection goes: a server stopped mid-transfer.
      res.write(body.subarray(0, Math.floor(body.length / 2)), () => req.socket.destroy());
      return;
    }
    res.end(body);
  });
  server.listen(port, '127.0.0.1');
  return server;
}

// ---- the settings file ----

/**
 * A settings record as the back end writes it, for a start past the agreements: English,
 * no launch arguments, and no launcher update check (it would leave for an endpoint that
 * no test serves); `over` on top.
 */
export function settingsRecord(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    armaPath: null,
    modInstallPath: null,
    maxDownloadSpeed: 0,
    parallelDownloads: 8,
    autoLaunch: false,
    notificationsEnabled: true,
    checkUpdatesOnStartup: true,
    closeOnLaunch: false,
    theme: 'dark',
    lastNewsTab: null,
    tosAccepted: true,
    language: 'en',
    multithreadingEnabled: true,
    devModePath: null,
    armaFixedLaunchArgs: '',
    launchParams: '',
    characterName: 'Max Mustermann',
    launcherAutoUpdate: false,
    ...over,
  };
}

// ---- WebDriver ----

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type ElementRef = { 'element-6066-11e4-a52e-4f735466cecf': string };
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export interface LaunchOptions {
  /** Extra environment of the launcher (ZELLWYN_DIST_BASE_URL, ZELLWYN_DIALOG_ANSWERS, ...). */
  env?: Record<string, string>;
  /** A settings record written into the configuration folder before the start. */
  settings?: Record<string, unknown>;
  /** Name of this run's output folder under ZL_WINDOW_OUTPUT. */
  name: string;
  /** Keep this home from an earlier window (a second start of the same launcher). */
  home?: string;
}

/** One start of the launcher in the real window, driven through WebKitWebDriver. */
export class LauncherWindow {
  private constructor(
    readonly home: string,
    readonly output: string,
    private driverUrl: string,
    private session: string,
    private xvfb: ChildProcess,
    private driver: ChildProcess,
  ) {}

  static async start(options: LaunchOptions): Promise<LauncherWindow> {
    if (!LAUNCHER || !existsSync(LAUNCHER))
      throw new Error('ZL_LAUNCHER_BINARY does not name the launcher');
    const output = join(OUTPUT, options.name);
    mkdirSync(output, { recursive: true });
    const home = options.home ?? mkdtempSync(join(tmpdir(), 'zl-window-'));
    const config = join(home, 'config', 'com.zellwyn.launcher');
    mkdirSync(config, { recursive: true });
    if (options.settings)
      writeFileSync(
        join(config, 'launcher_settings.json'),
        JSON.stringify(options.settings, null, 2),
      );

    // What the launcher hands to the system opener is recorded, never opened.
    const bin = join(home, 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(
      join(bin, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$*" >> "${join(home, 'opened.log')}"\n`,
    );
    chmodSync(join(bin, 'xdg-open'), 0o755);
    // The launcher runs under a wrapper that keeps its exit status and its output.
    const wrapper = join(bin, 'launcher');
    writeFileSync(
      wrapper,
      `#!/bin/sh\n"${LAUNCHER}" "$@" >> "${join(output, 'launcher.log')}" 2>&1\necho $? > "${join(home, 'exit-status')}"\n`,
    );
    chmodSync(wrapper, 0o755);

    const xvfb = await startXvfb();
    const port = await freePort();
    const env = {
      ...process.env,
      DISPLAY: xvfb.display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      GSETTINGS_BACKEND: 'memory',
      MESA_SHADER_CACHE_DISABLE: 'true',
      LANG: 'C.UTF-8',
      ZELLWYN_IPC_LOG: join(home, 'ipc.log'),
      ...options.env,
    };
    const driver = track(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' }));
    const driverUrl = `http://127.0.0.1:${port}`;
    await until('WebKitWebDriver', async () => (await fetch(`${driverUrl}/status`)).ok);
    const created = (await request(driverUrl, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } },
      },
    })) as { sessionId: string };
    const window = new LauncherWindow(
      home,
      output,
      driverUrl,
      created.sessionId,
      xvfb.child,
      driver,
    );
    // The window opens its page by itself; loading it again would start the interface twice.
    await window.waitFor('the page', () =>
      window.execute(
        'return document.readyState === "complete" && !!document.querySelector("aside")',
      ),
    );
    return window;
  }

  call(method: string, path: string, body?: Json): Promise<Json> {
    return request(this.driverUrl, method, `/session/${this.session}${path}`, body);
  }

  execute<T = Json>(script: string, ...args: Json[]): Promise<T> {
    return this.call('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  /** Runs `script` as an async function body; its returned promise's value is the answer. */
  async executeAsync<T = Json>(script: string, ...args: Json[]): Promise<T> {
    const body = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));`;
    const answer = (await this.call('POST', '/execute/async', { script: body, args })) as {
      ok?: T;
      error?: string;
    };
    if (answer.error !== undefined) throw new Error(answer.error);
    return answer.ok as T;
  }

  waitFor<T>(
    what: string,
    probe: () => Promise<T | undefined> | T | undefined,
    ms = 15000,
  ): Promise<T> {
    return until(what, probe, ms);
  }

  async find(css: string): Promise<ElementRef> {
    return (await this.call('POST', '/element', {
      using: 'css selector',
      value: css,
    })) as ElementRef;
  }

  async findAll(css: string): Promise<ElementRef[]> {
    return (await this.call('POST', '/elements', {
      using: 'css selector',
      value: css,
    })) as ElementRef[];
  }

  /** The first element matching `css` whose visible text is `text` (exactly, trimmed). */
  async findByText(css: string, text: string): Promise<ElementRef> {
    return this.waitFor(`"${text}" in ${css}`, async () => {
      for (const element of await this.findAll(css)) {
        if ((await this.text(element)).trim() === text) return element;
      }
      return undefined;
    });
  }

  /** Clicks as a player would: one that something lies over (a toast) is tried again shortly. */
  async click(target: ElementRef | string): Promise<void> {
    const element = typeof target === 'string' ? await this.find(target) : target;
    for (let attempt = 0; ; attempt++) {
      try {
        await this.call('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
        return;
      } catch (error) {
        if (attempt >= 20 || !String(error).includes('intercepted')) throw error;
        await sleep(250);
      }
    }
  }

  async clickText(css: string, text: string): Promise<void> {
    await this.click(await this.findByText(css, text));
  }

  /** The element's text content (the driver's visible text is empty for clipped boxes). */
  async text(target: ElementRef | string): Promise<string> {
    const element = typeof target === 'string' ? await this.find(target) : target;
    return this.execute<string>(
      'return arguments[0].textContent ?? ""',
      element as unknown as Json,
    );
  }

  async type(target: ElementRef | string, text: string): Promise<void> {
    const element = typeof target === 'string' ? await this.find(target) : target;
    await this.call('POST', `/element/${element[ELEMENT_KEY]}/value`, { text });
  }

  async clear(target: ElementRef | string): Promise<void> {
    const element = typeof target === 'string' ? await this.find(target) : target;
    await this.call('POST', `/element/${element[ELEMENT_KEY]}/clear`, {});
  }

  /** Goes to a page by the sidebar's link to it (client-side, as a player would). */
  async navigate(path: string): Promise<void> {
    const link = await this.waitFor(`the link to ${path}`, () =>
      this.find(`aside a[href="${path}"]`).catch(() => undefined),
    );
    await this.click(link);
    await this.waitFor(
      `the path ${path}`,
      async () => (await this.execute<string>('return location.pathname')) === path,
    );
  }

  /** Saves a screenshot of the window as <output>/<name>.png and returns its path. */
  async screenshot(name: string): Promise<string> {
    // Two frames, so what the page just changed has been painted.
    await this.executeAsync(
      'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));',
    );
    const png = Buffer.from((await this.call('GET', '/screenshot')) as string, 'base64');
    const path = join(this.output, `${name}.png`);
    writeFileSync(path, png);
    return path;
  }

  /** The names of the page's IPC calls, in the order the window received them. */
  ipcCalls(): string[] {
    const log = join(this.home, 'ipc.log');
    return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** What the launcher handed to the system opener, one line per call. */
  opened(): string[] {
    const log = join(this.home, 'opened.log');
    return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** The settings file as the back end wrote it. */
  settingsFile(): Record<string, unknown> | null {
    const path = join(this.home, 'config', 'com.zellwyn.launcher', 'launcher_settings.json');
    return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
  }

  /** Waits for the launcher process to end by itself and gives its exit status. */
  async exitStatus(ms = 15000): Promise<number> {
    const path = join(this.home, 'exit-status');
    return until(
      'the launcher to exit',
      () => (existsSync(path) ? Number(readFileSync(path, 'utf8').trim()) : undefined),
      ms,
    );
  }

  /** Ends the session (the launcher closes) and the display; keeps the home when asked. */
  async close(options: { keepHome?: boolean } = {}): Promise<void> {
    await this.call('DELETE', '').catch(() => {});
    // The launcher ends by itself once its window is closed; give it the time to.
    await this.exitStatus(10000).catch(() => {});
    await stop(this.driver);
    await stop(this.xvfb);
    if (!options.keepHome) {
      try {
        rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        // A web process still winding down may hold it; it lies in the temporary folder.
      }
    }
  }
}

async function request(base: string, method: string, path: string, body?: Json): Promise<Json> {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed: { value?: Json } = {};
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${path}: ${response.status} ${text.slice(0, 300)}`);
  }
  if (!response.ok) {
    throw new Error(
      `${method} ${path}: ${response.status} ${JSON.stringify(parsed.value).slice(0, 400)}`,
    );
  }
  return parsed.value ?? null;
}
