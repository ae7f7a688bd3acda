// Events in the real window: a burst from the back end far faster than the page can follow reaches its
// listener whole and in order, and the page keeps drawing while it arrives, because the
// shell hands the page a new batch only when it has finished the last one.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { LauncherWindow, settingsRecord } from './harness';

const COUNT = 20000;

describe('events in the window', () => {
  let w: LauncherWindow;
  afterAll(async () => w?.close());

  it('delivers every event once, in order, while the page draws', async () => {
    w = await LauncherWindow.start({ name: 'events', settings: settingsRecord() });

    // The listener costs a few milliseconds per delivery, as a page that renders on every
    // delivery does; frames are stamped by requestAnimationFrame.
    await w.executeAsync(`
      const bridge = window.__ZELLWYN_INTERNALS__;
      const probe = { seen: [], arrivals: [], frames: [], deliveries: 0, busy: false };
      window.__burst = probe;
      const frame = (t) => { probe.frames.push(t); requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      await bridge.listen('sync-phase', (message) => {
        if (message.payload.phase !== 'deleting') return;
        probe.seen.push(message.payload.current);
        if (probe.busy) return;
        probe.busy = true;
        probe.deliveries += 1;
        const now = performance.now();
        probe.arrivals.push(now);
        while (performance.now() - now < 4);
        queueMicrotask(() => { probe.busy = false; });
      });
    `);
    // The page draws little in its first moments after the start; the burst waits for it.
    await w.waitFor('the page to draw', () =>
      w.execute<boolean>('return window.__burst.frames.length >= 20'),
    );

    // The producer: an update that removes files none of which exist emits one numbered
    // "sync-phase" event per entry from one back-end thread, as fast as it can.
    const installPath = join(w.home, 'mods');
    mkdirSync(installPath);
    await w.executeAsync(
      `await window.__ZELLWYN_INTERNALS__.invoke('perform_full_update', {
        installPath: arguments[0],
        files: [],
        filesToDelete: Array.from({ length: ${COUNT} }, (_, n) => 'gone/' + n),
        workshopMods: [],
        allWorkshopModIds: [],
      });`,
      installPath,
    );
    await w.waitFor(
      'every event',
      () => w.execute<boolean>(`return window.__burst.seen.length >= ${COUNT}`),
      60000,
    );
    // Anything past the last number would be a duplicate arriving late.
    await new Promise((r) => setTimeout(r, 300));

    const probe = await w.execute<{
      seen: number[];
      arrivals: number[];
      frames: number[];
      deliveries: number;
    }>('return window.__burst');
    expect(probe.seen.length).toBe(COUNT);
    expect(probe.seen.every((n, i) => n === i + 1)).toBe(true);

    const first = probe.arrivals[0];
    const last = probe.arrivals[probe.arrivals.length - 1];
    const during = probe.frames.filter((t) => t >= first && t <= last);
    let gap = 0;
    for (let i = 1; i < during.length; i += 1) gap = Math.max(gap, during[i] - during[i - 1]);
    const summary = `${probe.deliveries} deliveries over ${Math.round(last - first)} ms, ${during.length} frames, longest gap ${Math.round(gap)} ms`;
    console.log(summary, probe.frames.length);
    expect(during.length, summary).toBeGreaterThanOrEqual(3);
    expect(gap, summary).toBeLessThan(1500);
  });

  it('routes calls in the order they came while a long one is read aside', async () => {
    // The first call's text is long enough to be read on a worker thread; the two short
    // ones right behind it must still reach the router after it, and all three be answered.
    const before = w.ipcCalls().length;
    const answers = await w.executeAsync<unknown[]>(`
      const { invoke } = window.__ZELLWYN_INTERNALS__;
      return Promise.all([
        invoke('get_launcher_version', { padding: 'x'.repeat(8 * 1024 * 1024) }),
        invoke('get_settings'),
        invoke('plugin:__missing__|nothing').catch((reason) => 'refused: ' + reason),
      ]).then(([version, settings, refused]) => [version, typeof settings, refused]);
    `);
    expect(answers[0]).toMatch(/^\d+\.\d+\.\d+/);
    expect(answers[1]).toBe('object');
    expect(answers[2]).toMatch(/^refused: /);
    expect(w.ipcCalls().slice(before)).toEqual([
      'get_launcher_version',
      'get_settings',
      'plugin:__missing__|nothing',
    ]);
  });
});
