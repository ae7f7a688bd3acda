import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../test/fakeBackend';
import { NewsPage } from './NewsPage';

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

let backend: FakeBackend;
beforeEach(() => (backend = new FakeBackend()));
afterEach(() => backend.close());

describe('NewsPage', () => {
  it('shows four numbered cards in order', () => {
    render(<NewsPage />);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Latest Intel');
    const cards = screen.getAllByRole('article');
    expect(cards.map((card) => card.querySelector('h3')?.textContent)).toEqual(
      [1, 2, 3, 4].map((n) => `Operation Thunder ${n}`),
    );
    for (const card of cards) {
      expect(card.textContent).toBe(
        `IMGUpdate${card.querySelector('h3')?.textContent}New maps, weapons, and vehicles added to the roster. Check the full changelog...`,
      );
    }
  });

  it('a click on a card goes nowhere and calls nothing', () => {
    render(
      <MemoryRouter initialEntries={['/news']}>
        <Routes>
          <Route path="/news" element={<NewsPage />} />
        </Routes>
        <Where />
      </MemoryRouter>,
    );
    const before = document.body.innerHTML;
    for (const card of screen.getAllByRole('article')) fireEvent.click(card);
    expect(screen.getByTestId('where').textContent).toBe('/news');
    expect(document.body.innerHTML).toBe(before);
    expect(backend.calls).toEqual([]);
  });
});
