// The launcher-update store against the real updater in the window: a loopback notice
// offers a newer launcher, the package arrives in three timed chunks, and it is signed
// with another key than the one the launcher trusts, so the install fails after the
// download, as a player would see it.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, LauncherWindow } from './harness';

const PACKAGE = Buffer.alloc(1000, 1);

/** Two fresh minisign keys: the one the launcher trusts, and the one the package is signed with. */
function keys(): { trusted: string; signature: string; dir: string } {
  const dir = mkdtempSync(join(tmpdir(), 'zl-keys-'));
  for (const name of ['trusted', 'other']) {
    const made = spawnSync('minisign', [
      '-G',
      '-W',
      '-p',
      join(dir, `${name}.pub`),
      '-s',
      join(dir, `${name}.key`),
    ]);
    if (made.status !== 0) throw new Error(`minisign -G failed: ${made.stderr}`);
  }
  writeFileSync(join(dir, 'package'), PACKAGE);
  const signed = spawnSync('minisign', [
    '-S',
    '-W',
    '-s',
    join(dir, 'other.key'),
    '-m',
    join(dir, 'package'),
    '-t',
    'version:2.1.0',
  ]);
  if (signed.status !== 0) throw new Error(`minisign -S failed: ${signed.stderr}`);
  return {
    trusted: readFileSync(join(dir, 'trusted.pub')).toString('base64'),
    signature: readFileSync(join(dir, 'package.minisig')).toString('base64'),
    dir,
  };
}

describe('launcher self-update in the window', () => {
  let server: Server;
  let w: LauncherWindow;
  const requests: string[] = [];
  const signing = keys();

  beforeAll(async () => {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    server = createServer(async (req, res) => {
      requests.push(req.url ?? '');
      if (req.url === '/latest.json') {
        res.writeHead(200, { 'content-type': 'application/json' }).end(
          JSON.stringify({
            version: '2.1.0',
            notes: '<b>Faster</b> updates',
            pub_date: '2026-12-01T00:00:00Z',
            platforms: { 'linux-x86_64': { url: `${base}/package`, signature: signing.signature } },
          }),
        );
        return;
      }
      if (req.url === '/package') {
        res.writeHead(200, { 'content-length': 1000, 'content-type': 'application/octet-stream' });
        res.write(PACKAGE.subarray(0, 333));
        await sleep(3000);
        res.write(PACKAGE.subarray(333, 666));
        await sleep(3000);
        res.end(PACKAGE.subarray(666));
        return;
      }
      res.writeHead(404).end();
    });
    server.listen(port, '127.0.0.1');
    w = await LauncherWindow.start({
      name: 'updater',
      env: {
        ZELLWYN_UPDATER_ENDPOINT: `${base}/latest.json`,
        ZELLWYN_UPDATER_PUBKEY: signing.trusted,
      },
    });
    const boxes = await w.findAll('[role=dialog] input[type=checkbox]');
    await w.click(boxes[4]);
    await w.clickText('[role=dialog] button', 'Accept & Continue');
  });
  afterAll(async () => {
    await w?.close();
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve));
    rmSync(signing.dir, { recursive: true, force: true });
  });

  const box = () =>
    w.execute<string | null>(
      'return document.querySelector("[data-testid=update-box]")?.textContent ?? null',
    );

  it('offers the newer version found by the silent check at start', async () => {
    await w.waitFor(
      'the update box',
      async () => (await box()) === 'Update Availablev2.1.0 — Click to install',
    );
    expect(await w.execute('return !!document.querySelector("[data-testid=update-dot]")')).toBe(
      true,
    );
    expect(requests.filter((r) => r === '/latest.json')).toHaveLength(1);
    await w.screenshot('01-offer');
  });

  it('shows the download in percent, ignores checks meanwhile, and offers again after a failed install', async () => {
    await w.click('[data-testid="update-box"]');
    const seen: string[] = [];
    await w.navigate('/settings');
    const checkNow = await w.findByText('main button', 'Check now');
    let checked = false;
    await w.waitFor(
      'the end of the download',
      async () => {
        const text = await box();
        if (text && text.startsWith('Downloading Update') && seen.at(-1) !== text) seen.push(text);
        if (!checked && text === 'Downloading Update33%') {
          await w.click(checkNow);
          checked = true;
          await w.screenshot('02-downloading');
        }
        return text?.startsWith('Update Available') && seen.length > 0;
      },
      30000,
    );
    expect(seen).toEqual(
      expect.arrayContaining(['Downloading Update33%', 'Downloading Update67%']),
    );
    expect(seen.indexOf('Downloading Update33%')).toBeLessThan(
      seen.indexOf('Downloading Update67%'),
    );
    expect(requests.filter((r) => r === '/package')).toHaveLength(1);
    // The check during the download was dropped: no second request, no toast of its own.
    expect(requests.filter((r) => r === '/latest.json')).toHaveLength(1);

    const toasts = await w.execute<string[]>(
      'return [...document.querySelectorAll("[role=status]")].map((t) => t.textContent)',
    );
    expect(toasts).toEqual(['Failed to install update']);
    expect(await box()).toBe('Update Availablev2.1.0 — Click to install');
    await w.screenshot('03-failed');
  });
});
