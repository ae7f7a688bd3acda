import { renderToString } from 'react-dom/server';
import { MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import { App } from './App';
import { DRAG_REGION_ATTRIBUTE } from './Layout';
import { isActivePath } from './navigation';

function renderAt(path: string): string {
  return renderToString(
    <MemoryRouter initialEntries={[path]}>
      <App />
    </MemoryRouter>,
  );
}

const pageTitle = (html: string) => /<h2[^>]*>([^<]*)<\/h2>/.exec(html)?.[1] ?? null;
const activeEntry = (html: string) =>
  [...html.matchAll(/<a [^>]*aria-current="page"[^>]*>[\s\S]*?<span[^>]*>([^<]*)<\/span>/g)].map((m) => m[1]);
const entries = (html: string) => [...html.matchAll(/<a [^>]*href="([^"]*)"[^>]*>[\s\S]*?<span[^>]*>([^<]*)<\/span>/g)].map((m) => [m[2], m[1]]);

describe('application frame', () => {
  it('shows the sidebar entries in their order, with no developer entries', () => {
    expect(entries(renderAt('/'))).toEqual([
      ['Spielen', '/play'],
      ['Dashboard', '/'],
      ['News', '/news'],
      ['Optionen', '/settings'],
    ]);
  });

  it.each([
    ['/', 'Dashboard', ['Dashboard']],
    ['/news', 'News', ['News']],
    ['/downloads', 'Downloads', []],
    ['/settings', 'Optionen', ['Optionen']],
    ['/developer', 'Developer', []],
    ['/server', 'Server', []],
    ['/play', 'Spielen', ['Spielen']],
    ['/PLAY', 'Spielen', ['Spielen']],
    ['/play/', 'Spielen', ['Spielen']],
    ['/nowhere', null, []],
  ])('at %s shows page %s with active entry %j', (path, title, active) => {
    const html = renderAt(path);
    expect(pageTitle(html)).toBe(title);
    expect(activeEntry(html)).toEqual(active);
  });

  it('keeps the logo, the drag strip and the page box around any page', () => {
    for (const path of ['/', '/nowhere']) {
      const html = renderAt(path);
      expect(html).toContain('alt="Zellwyn Logo"');
      expect(html).toContain('LAUNCHER');
      expect(html).toContain(`${DRAG_REGION_ATTRIBUTE}=""`);
    }
  });

  it('the Dashboard shows a background photograph', () => {
    expect(renderAt('/')).toMatch(/background-image:url\([^)]*1\.jpg\)/);
  });
});

describe('isActivePath', () => {
  it.each([
    ['/', '/', true],
    ['/play', '/', false],
    ['/play', '/play', true],
    ['/Play', '/play', true],
    ['/play/x', '/play', true],
    ['/player', '/play', false],
    ['/news', '/play', false],
  ])('%s for entry %s: %s', (current, to, active) => {
    expect(isActivePath(current, to)).toBe(active);
  });
});
