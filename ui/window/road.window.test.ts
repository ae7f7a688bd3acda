// The whole road in the real window, as a player takes it: the agreements, the game and
// mod folders, the check, the full update with its progress (the Workshop item through
// the simulated Steam), a second check with nothing to do, the game start, the close;
// then the faults on that road: a server that stops mid-update, and a file corrupted on
// disk, found by the verification and repaired by the next update.
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  statSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LauncherWindow, servePack, type Pack, type PackFile } from './harness';

const WORKSHOP_ID = '3127654321';

function filesBelow(root: string): string[] {
  if (!existsSync(root)) return [];
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => relative(root, join(e.parentPath, e.name)))
    .sort();
}

const sha256 = (path: string) => createHash('sha256').update(readFileSync(path)).digest('hex');

/** A fresh place for the game, the mod folder, the simulated Steam and the dialog answers. */
function world() {
  const dir = mkdtempSync(join(tmpdir(), 'zl-road-'));
  const game = join(dir, 'Arma 3');
  const mods = join(dir, 'mods');
  const steam = join(dir, 'steam');
  mkdirSync(game, { recursive: true });
  mkdirSync(mods, { recursive: true });
  mkdirSync(join(steam, 'items'), { recursive: true });
  mkdirSync(join(steam, 'content', WORKSHOP_ID, 'addons'), { recursive: true });
  writeFileSync(
    join(steam, 'items', `${WORKSHOP_ID}.json`),
    JSON.stringify({
      download: {
        steps: [
          [0, 4096],
          [2048, 4096],
          [4096, 4096],
        ],
      },
      install: { folder: `content/${WORKSHOP_ID}`, size: 4096 },
    }),
  );
  writeFileSync(join(steam, 'content', WORKSHOP_ID, 'addons', 'terrain.pbo'), randomBytes(4096));
  // The fake game writes down the arguments it was started with, one per line; the file
  // appears whole, so a look at it never meets it half written.
  const args = join(dir, 'game-args.txt');
  writeFileSync(
    join(game, 'arma3battleye.exe'),
    `#!/bin/sh\nprintf '%s\\n' "$@" > "${args}.tmp"\nmv "${args}.tmp" "${args}"\n`,
  );
  chmodSync(join(game, 'arma3battleye.exe'), 0o755);
  const answers = join(dir, 'dialog-answers.txt');
  writeFileSync(answers, `${game}\n${mods}\n`);
  return { dir, game, mods, steam, args, answers, target: join(mods, '@Zellwyn') };
}

/** Picks the game and the mod folder on the Settings page, through the dialog answers. */
async function pickFolders(w: LauncherWindow, place: { game: string; mods: string }) {
  const reads = w.ipcCalls().filter((c) => c === 'get_settings').length;
  await w.navigate('/settings');
  // The page reads the settings again when it opens; its rows show once they are back.
  await w.waitFor(
    'the page to read the settings',
    () => w.ipcCalls().filter((c) => c === 'get_settings').length > reads,
  );
  const [game, mods] = await w.waitFor('the folder rows', async () => {
    const found = await w.findAll('[data-testid="path-value"] + button');
    return found.length === 2 ? found : undefined;
  });
  await w.click(game);
  await w.waitFor('the game folder', () => w.settingsFile()?.armaPath === place.game);
  await w.click(mods);
  await w.waitFor('the mod folder', () => w.settingsFile()?.modInstallPath === place.mods);
}

async function acceptAgreements(w: LauncherWindow) {
  const boxes = await w.findAll('[role=dialog] input[type=checkbox]');
  await w.click(boxes[4]);
  await w.clickText('[role=dialog] button', 'Accept & Continue');
  await w.waitFor(
    'the dialog to go',
    async () => !(await w.execute('return !!document.querySelector("[role=dialog]")')),
  );
}

const listed = (w: LauncherWindow, list: string) =>
  w.execute<string[]>(
    `return [...document.querySelectorAll('[data-testid="${list}"] li')].map((li) => li.textContent)`,
  );
const mainButton = (w: LauncherWindow) => w.text('[data-testid="main-button"]');

describe('the main road', () => {
  const files: PackFile[] = [
    { path: 'addons/zellwyn_core.pbo', content: randomBytes(3 * 1024 * 1024) },
    { path: 'addons/zellwyn_maps.pbo', content: randomBytes(1024 * 1024) },
    { path: 'keys/zellwyn.bikey', content: 'key\n' },
    { path: 'userconfig/zellwyn/settings.hpp', content: 'class Settings {};\n' },
  ];
  let pack: Pack;
  let place: ReturnType<typeof world>;
  let w: LauncherWindow;

  beforeAll(async () => {
    place = world();
    pack = await servePack(files, {
      version: '1.4.0',
      workshopMods: [
        {
          id: WORKSHOP_ID,
          title: 'Demo Terrain',
          previewUrl: '',
          fileSize: '4 KB',
          sizeBytes: 4096,
          updated: '',
        },
      ],
    });
    w = await LauncherWindow.start({
      name: 'road',
      env: {
        ZELLWYN_DIST_BASE_URL: pack.baseUrl,
        ZELLWYN_STEAM_SIM: place.steam,
        ZELLWYN_DIALOG_ANSWERS: place.answers,
      },
    });
  });
  afterAll(async () => {
    await w?.close();
    await pack?.stop();
  });

  it('consent, folders, check, update, second check, play, close', async () => {
    await w.screenshot('01-legal');
    await acceptAgreements(w);

    await pickFolders(w, place);
    await w.screenshot('02-settings');

    // The language choice changes the texts at once and is stored in the settings file.
    await w.click('#language option[value="de"]');
    await w.waitFor('German texts', async () => (await w.text('main h2')) === 'Konfiguration');
    await w.waitFor('the stored language', () => w.settingsFile()?.language === 'de');
    await w.screenshot('02-settings-de');
    await w.click('#language option[value="en"]');
    await w.waitFor('the stored language', () => w.settingsFile()?.language === 'en');

    // The Play page checks by itself: a mod folder is set and nothing was checked yet.
    await w.navigate('/play');
    await w.waitFor(
      'the plan',
      async () => (await listed(w, 'list-download')).length === files.length,
    );
    const planned = await listed(w, 'list-download');
    for (const f of files) expect(planned.some((text) => text.includes(f.path))).toBe(true);
    expect((await listed(w, 'list-workshop')).join(' ')).toContain('Demo Terrain');
    await w.screenshot('03-plan');

    await w.click('[data-testid="main-button"]');
    await w.waitFor('the progress', () =>
      w.execute('return !!document.querySelector("[data-testid=progress-card]")'),
    );
    await w.screenshot('04-updating');
    await w.waitFor('READY', async () => (await mainButton(w)).includes('Play'), 60000);
    await w.screenshot('05-ready');

    // The folder equals the pack, byte for byte, with the Workshop item in addons.
    const expected = [...files.map((f) => f.path), `addons/terrain.pbo`].sort();
    expect(filesBelow(place.target).filter((p) => !p.startsWith('.'))).toEqual(expected);
    for (const f of files)
      expect(sha256(join(place.target, f.path))).toBe(sha256(join(pack.source, f.path)));
    expect(sha256(join(place.target, 'addons/terrain.pbo'))).toBe(
      sha256(join(place.steam, 'content', WORKSHOP_ID, 'addons', 'terrain.pbo')),
    );

    // A second check has nothing to do.
    await w.click('[data-testid="check-button"]');
    await w.waitFor('nothing to do', () =>
      w.execute('return !!document.querySelector("[data-testid=up-to-date]")'),
    );
    await w.screenshot('06-up-to-date');

    // Play starts the game with the name and the pack.
    await w.click('[data-testid="main-button"]');
    await w.waitFor('the game', () => existsSync(place.args));
    const args = readFileSync(place.args, 'utf8').trimEnd().split('\n');
    expect(args).toContain('-name=Max%20Mustermann');
    expect(args.at(-1)).toBe(`-mod=${place.mods}/@Zellwyn`);

    await w.close({ keepHome: true });
    expect(await w.exitStatus()).toBe(0);
  });
});

describe('faults on the road', () => {
  const files: PackFile[] = Array.from({ length: 6 }, (_, i) => ({
    path: `addons/part_${i}.pbo`,
    content: randomBytes(2 * 1024 * 1024),
  }));
  let pack: Pack;
  let place: ReturnType<typeof world>;
  let w: LauncherWindow;

  beforeAll(async () => {
    place = world();
    pack = await servePack(files, { faults: true });
    w = await LauncherWindow.start({
      name: 'road-faults',
      env: {
        ZELLWYN_DIST_BASE_URL: pack.baseUrl,
        ZELLWYN_STEAM_SIM: place.steam,
        ZELLWYN_DIALOG_ANSWERS: place.answers,
      },
    });
    await acceptAgreements(w);
    await pickFolders(w, place);
  });
  afterAll(async () => {
    await w?.close();
    await pack?.stop();
  });

  const onDisk = () =>
    files.filter((f) => existsSync(join(place.target, f.path))).map((f) => f.path);

  it('a server that stops mid-update: the error shows, no partial file, the next check plans the rest', async () => {
    let served = 0;
    pack.fault = (path) => {
      if (!path.includes('/files/')) return 'serve';
      served += 1;
      if (served <= 2) return 'serve';
      return served === 3 ? 'cut' : 'refuse';
    };
    await w.navigate('/play');
    await w.waitFor(
      'the plan',
      async () => (await listed(w, 'list-download')).length === files.length,
    );
    await w.click('[data-testid="main-button"]');
    await w.waitFor(
      'the error',
      () => w.execute('return !!document.querySelector("[data-testid=error-box]")'),
      60000,
    );
    expect((await w.text('[data-testid="error-box"]')).trim()).not.toBe('');
    await w.screenshot('01-server-stopped');

    // Whatever is at a target is whole and verified; nothing else is left behind.
    const present = onDisk();
    for (const path of present)
      expect(sha256(join(place.target, path))).toBe(sha256(join(pack.source, path)));
    expect(filesBelow(place.target).filter((p) => !present.includes(p))).toEqual([]);
    expect(present.length).toBeGreaterThan(0);
    expect(present.length).toBeLessThan(files.length);

    pack.fault = () => 'serve';
    await w.click('[data-testid="check-button"]');
    await w.waitFor(
      'the new plan',
      async () => (await listed(w, 'list-download')).length === files.length - present.length,
    );
    const planned = await listed(w, 'list-download');
    for (const path of present) expect(planned.some((text) => text.includes(path))).toBe(false);
    await w.screenshot('02-rest-planned');

    await w.click('[data-testid="main-button"]');
    await w.waitFor('READY', async () => (await mainButton(w)).includes('Play'), 60000);
    expect(onDisk()).toEqual(files.map((f) => f.path));
  });

  it('a corrupted file is found by the verification and repaired by the next update', async () => {
    const victim = join(place.target, files[1].path);
    const { atime, mtime } = statSync(victim);
    const bytes = readFileSync(victim);
    bytes[1000] ^= 0xff;
    writeFileSync(victim, bytes);
    utimesSync(victim, atime, mtime); // same size and time: only the hash tells

    await w.click('[data-testid="check-button"]');
    await w.waitFor('the quick check', () =>
      w.execute('return !!document.querySelector("[data-testid=up-to-date]")'),
    );

    await w.click('[data-testid="verify-button"]');
    await w.waitFor(
      'the damaged file',
      async () => (await listed(w, 'list-download')).length === 1,
    );
    expect((await listed(w, 'list-download'))[0]).toContain(files[1].path);
    await w.screenshot('03-corruption-found');

    await w.click('[data-testid="main-button"]');
    await w.waitFor('READY', async () => (await mainButton(w)).includes('Play'), 60000);
    expect(sha256(victim)).toBe(sha256(join(pack.source, files[1].path)));
  });
});
