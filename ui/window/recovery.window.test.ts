// A page whose web process ends, in the real window with the real back end: the launcher
// loads its page again, which starts as at program start from what the back end holds, and
// a process that keeps ending leaves the window's own message instead of a fourth page.
// WebKit's automation ends the driver's session with the page process it drove, so the new
// page is read through what it does: its calls to the back end, in the launcher's IPC log.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LauncherWindow, settingsRecord } from './harness';

/** This launcher's processes named `name`: those whose environment names its IPC log. */
function processes(w: LauncherWindow, name: string): number[] {
  const marker = `ZELLWYN_IPC_LOG=${join(w.home, 'ipc.log')}`;
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const comm = readFileSync(`/proc/${entry}/comm`, 'utf8').trim();
      if (!comm.startsWith(name)) continue;
      const state = readFileSync(`/proc/${entry}/stat`, 'utf8').replace(/^.*\) /, '')[0];
      if (state === 'Z') continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(marker))
        found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

const pageProcesses = (w: LauncherWindow) => processes(w, 'WebKitWebProces');

function launcherLog(w: LauncherWindow): string {
  const path = join(w.output, 'launcher.log');
  return existsSync(path) ? readFileSync(path, 'utf8') : '';
}

describe('a page whose web process ends', () => {
  let w: LauncherWindow;
  // The calls of the page's start, as the first page made them.
  let startCalls: string[];

  beforeAll(async () => {
    w = await LauncherWindow.start({
      name: 'page-process',
      settings: settingsRecord({ language: 'de' }),
    });
    // The page has finished its start once its calls stop coming.
    let seen = -1;
    await w.waitFor('the page to settle', async () => {
      const now = w.ipcCalls().length;
      if (now > 0 && now === seen) return true;
      seen = now;
      await sleep(1000);
      return false;
    });
    startCalls = w.ipcCalls();
  });

  afterAll(async () => {
    for (const pid of processes(w, 'zellwyn-launche')) process.kill(pid, 'SIGTERM');
    await w?.close();
  });

  /** Ends the page's web process and gives the number of calls the window had received. */
  async function endThePage(): Promise<number> {
    const before = w.ipcCalls().length;
    const pids = await w.waitFor('a page process', () => {
      const found = pageProcesses(w);
      return found.length > 0 ? found : undefined;
    });
    for (const pid of pids) process.kill(pid, 'SIGKILL');
    await w.waitFor('the page process to end', () =>
      pageProcesses(w).every((pid) => !pids.includes(pid)),
    );
    return before;
  }

  it('loads the page again, which starts as at program start', async () => {
    const before = await endThePage();
    const again = await w.waitFor(
      "the new page's start",
      () => {
        const calls = w.ipcCalls().slice(before);
        return calls.length >= startCalls.length ? calls : undefined;
      },
      30000,
    );
    // The same calls; components that start side by side may make them in another order.
    expect(again.slice(0, startCalls.length).sort()).toEqual([...startCalls].sort());
    expect(processes(w, 'zellwyn-launche')).toHaveLength(1);
    expect(launcherLog(w)).toContain(
      "The interface's web process ended (it crashed or was killed); loading the interface again.",
    );
  });

  it('shows its own message after three ends within a minute, and starts no fourth page', async () => {
    const before = await endThePage();
    await w.waitFor(
      'the second new page',
      () => w.ipcCalls().length - before >= startCalls.length,
      30000,
    );
    await endThePage();
    await w.waitFor('the message', () =>
      launcherLog(w).includes(
        'The window shows: Die Oberfläche wurde beendet. Schließe den Launcher und starte ihn neu.',
      ),
    );
    const calls = w.ipcCalls().length;
    await sleep(3000);
    expect(pageProcesses(w)).toEqual([]);
    expect(w.ipcCalls().length).toBe(calls);
    expect(processes(w, 'zellwyn-launche')).toHaveLength(1);
  });
});
