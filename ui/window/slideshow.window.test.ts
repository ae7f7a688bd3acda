// The Dashboard's cross-fade in the real window, watched at every change, not only the first:
// the photograph going out falls from 1 to 0 along the one-second ease-in-out curve, sampled
// ten times a second, while the one coming in rises from 0 to 1.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LauncherWindow, settingsRecord } from './harness';

interface Sample {
  /** The animations' own times in ms, null when the layer runs none. */
  tIn: number | null;
  tOut: number | null;
  opacityIn: number;
  opacityOut: number;
}

// Installed in the page: at each change (a layer newly fading in) it reads both fading layers'
// animation times and computed opacities every 20 ms until both animations are over. Time and
// opacity come from one task, so they agree however late the page's thread gets to run.
const RECORD_FADES = `
  window.__fades = [];
  const slides = () => [...document.querySelectorAll('[data-testid=hero-slide]')];
  const time = (el) => {
    const a = el.getAnimations()[0];
    return a && a.currentTime !== null ? Number(a.currentTime) : null;
  };
  let shown = null;
  new MutationObserver(() => {
    const into = slides().find((el) => el.classList.contains('hero-fade-in'));
    const out = slides().find((el) => el.classList.contains('hero-fade-out'));
    if (!into || !out || into === shown) return;
    shown = into;
    const fade = { samples: [], over: false };
    window.__fades.push(fade);
    const start = performance.now();
    const sample = () => {
      const s = {
        tIn: time(into),
        tOut: time(out),
        opacityIn: Number(getComputedStyle(into).opacity),
        opacityOut: Number(getComputedStyle(out).opacity),
      };
      fade.samples.push(s);
      const running = s.tIn !== null || s.tOut !== null;
      const waited = performance.now() - start;
      if (waited < 1000 || (running && waited < 10000)) setTimeout(sample, 20);
      else fade.over = true;
    };
    sample();
  }).observe(document.querySelector('[data-testid=hero-slide]').parentElement, {
    attributes: true,
    attributeFilter: ['class'],
    subtree: true,
  });
  return true;`;

// cubic-bezier(0.4, 0, 0.2, 1) at progress x, solved for the curve's parameter by bisection.
function easeInOut(x: number): number {
  const at = (a: number, b: number, t: number) =>
    3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t ** 2 * b + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 60; i++) {
    const t = (lo + hi) / 2;
    if (at(0.4, 0.2, t) < x) lo = t;
    else hi = t;
  }
  return at(0, 1, (lo + hi) / 2);
}

// How far the fade has come in each tenth of its second: the curve at the middle of the tenth.
const STEPS = Array.from({ length: 10 }, (_, k) => easeInOut((k + 0.5) / 10));

function checkFade(samples: Sample[], change: number) {
  const where = (s: Sample) => `change ${change}, sample ${JSON.stringify(s)}`;
  let reached = 0;
  for (const s of samples) {
    // Together the two photographs cover the box at every moment.
    expect(s.opacityIn + s.opacityOut, where(s)).toBeCloseTo(1, 2);
    // Never back towards the old photograph.
    expect(s.opacityIn, where(s)).toBeGreaterThanOrEqual(reached);
    reached = s.opacityIn;
    if (s.tIn === null || s.tIn >= 1000) continue;
    // Both run the fade, started together at this change.
    expect(s.tOut, where(s)).not.toBeNull();
    expect(Math.abs((s.tOut ?? 0) - s.tIn), where(s)).toBeLessThan(50);
    // One of the curve's ten samples, and not one ahead of the time. The page's style follows
    // the animations once a frame, so on a busy machine it may still show an earlier sample.
    const step = STEPS.findIndex((v) => Math.abs(v - s.opacityIn) < 0.002);
    expect(step, where(s)).toBeGreaterThanOrEqual(0);
    expect(step * 100, where(s)).toBeLessThanOrEqual(s.tIn + 20);
  }
  // Read in the middle of the fade: both photographs partly seen.
  expect(
    samples.some((s) => s.opacityIn >= 0.2 && s.opacityIn <= 0.8),
    `change ${change} read in the middle of its fade`,
  ).toBe(true);
  // Over: the new photograph alone.
  const last = samples[samples.length - 1];
  expect([last.tIn, last.opacityIn, last.opacityOut], where(last)).toEqual([null, 1, 0]);
}

describe('the Dashboard cross-fade', () => {
  let w: LauncherWindow;

  beforeAll(async () => {
    w = await LauncherWindow.start({ name: 'slideshow', settings: settingsRecord() });
    await w.waitFor(
      'the dashboard without the dialog',
      async () =>
        (await w.execute<boolean>(
          'return !!document.querySelector("[data-testid=hero-slide]") && !document.querySelector("[role=dialog]")',
        )) || undefined,
    );
  });

  afterAll(async () => w?.close());

  it('cross-fades at the first, second and third change along the curve', async () => {
    expect(await w.execute(RECORD_FADES)).toBe(true);
    // No window manager gives the window the focus on this bare display, so the shell told
    // the page it is not in front and the slideshow rests; a player's window has the focus.
    await w.execute('document.documentElement.removeAttribute("data-window-inactive")');
    // Three changes 10 s apart, each fade watched until it is over.
    const fades = await w.waitFor(
      'three cross-fades',
      async () => {
        const got =
          await w.execute<{ samples: Sample[]; over: boolean }[]>('return window.__fades');
        return got.length >= 3 && got[2].over ? got : undefined;
      },
      45_000,
    );
    await w.screenshot('dashboard-after-three-changes');
    fades.slice(0, 3).forEach((fade, i) => checkFade(fade.samples, i + 1));
  });
});
