import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, settle } from '../../test/fakeBackend';
import { LegalAgreementsModal } from './LegalAgreementsModal';

let backend: FakeBackend;
let onAccept: ReturnType<typeof vi.fn<() => void>>;

const boxes = () => screen.getAllByRole('checkbox') as HTMLInputElement[];
const ticks = () => boxes().map((b) => b.checked);

beforeEach(() => {
  backend = new FakeBackend({ 'plugin:shell|open': () => null, close_app: () => null });
  onAccept = vi.fn<() => void>();
  render(<LegalAgreementsModal onAccept={onAccept} />);
});

afterEach(() => backend.close());

describe('LegalAgreementsModal', () => {
  it('shows the four agreements in order with their texts', () => {
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Legal Agreements');
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'End User License Agreement (EULA)',
      'Terms of Service',
      'Privacy Policy',
      'Monetization Rules',
    ]);
    expect(screen.getByText(/strict no pay-to-win policy/)).toBeTruthy();
    expect(boxes().map((b) => b.closest('label')?.textContent)).toEqual([
      'I have read and accept the EULA',
      'I have read and accept the Terms of Service',
      'I have read and accept the Privacy Policy',
      'I acknowledge the Monetization Rules',
      'I accept all agreements',
    ]);
  });

  it('refuses to continue until all four are ticked', () => {
    for (const box of boxes().slice(0, 3)) fireEvent.click(box);
    fireEvent.click(screen.getByText('Accept & Continue'));
    expect(screen.getByRole('alert').textContent).toBe(
      'You must accept all agreements to continue.',
    );
    expect(onAccept).not.toHaveBeenCalled();
    expect(backend.calls).toEqual([]);

    fireEvent.click(boxes()[3]);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByText('Accept & Continue'));
    expect(onAccept).toHaveBeenCalledTimes(1);
  });

  it('"I accept all agreements" ticks all when any is missing, unticks all when none is', () => {
    fireEvent.click(boxes()[0]);
    fireEvent.click(boxes()[2]);
    fireEvent.click(boxes()[4]);
    expect(ticks()).toEqual([true, true, true, true, true]);
    fireEvent.click(boxes()[4]);
    expect(ticks()).toEqual([false, false, false, false, false]);
  });

  it('switches the language and keeps the ticks', () => {
    fireEvent.click(boxes()[1]);
    const toggle = screen.getByTitle('Auf Deutsch wechseln');
    expect(toggle.textContent).toBe('EN');
    fireEvent.click(toggle);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Rechtliche Vereinbarungen');
    expect(screen.getByTitle('Switch to English').textContent).toBe('DE');
    expect(ticks()).toEqual([false, true, false, false, false]);
  });

  it('opens the full documents in the system browser, in either language', async () => {
    fireEvent.click(screen.getAllByText(/Read full document/)[0]);
    fireEvent.click(screen.getByTitle('Auf Deutsch wechseln'));
    fireEvent.click(screen.getAllByText(/Vollständiges Dokument lesen/)[3]);
    await settle();
    expect(backend.callsOf('plugin:shell|open').map((c) => c.args.path)).toEqual([
      'https://zellwyn.example/endbenutzerlizenzvereinbarung',
      'https://zellwyn.example/monetization',
    ]);
  });

  it('"Decline & Exit" closes the launcher', async () => {
    fireEvent.click(screen.getByText('Decline & Exit'));
    await settle();
    expect(backend.names()).toEqual(['close_app']);
  });
});

describe('the dialog at the start', () => {
  const backdropAt = (ms: number) => {
    const now = vi.spyOn(performance, 'now').mockReturnValue(ms);
    try {
      cleanup();
      render(<LegalAgreementsModal onAccept={onAccept} />);
      return (screen.getByRole('dialog').parentElement as HTMLElement).className;
    } finally {
      now.mockRestore();
    }
  };

  it('waits a moment at the start and shows at once when it opens later', () => {
    expect(backdropAt(300)).toContain('backdrop-blur-sm dialog-after-start');
    expect(backdropAt(60_000)).toContain('backdrop-blur-sm');
    expect(backdropAt(60_000)).not.toContain('dialog-after-start');
  });
});
