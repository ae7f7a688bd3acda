import { render, screen } from '@testing-library/react';
import { Trans } from 'react-i18next';
import { describe, expect, it, vi } from 'vitest';
import { de } from './de';
import { en } from './en';
import { changeLanguage, currentLanguage, i18n, LANGUAGE_STORAGE_KEY, t } from './index';
import { AS_IT_STANDS, type LookupKey } from './keys';

describe('text tables', () => {
  it('hold the same 96 keys in the same order', () => {
    expect(Object.keys(en)).toHaveLength(96);
    expect(Object.keys(de)).toEqual(Object.keys(en));
  });

  it('repeat the English wording as the key, but for the two rows that differ', () => {
    const wordingKeys = Object.keys(en).filter(
      (k) => !/^(legal|settings|steam|update|verify|toast)\./.test(k),
    );
    expect(wordingKeys).toHaveLength(51);
    const differing = wordingKeys.filter((k) => en[k as keyof typeof en] !== k);
    expect(differing).toEqual(['Spielen', 'No profiles found']);
  });

  it('hold none of the texts shown as they stand', () => {
    expect(AS_IT_STANDS.filter((k) => k in en || k in de)).toEqual([]);
  });
});

describe('lookups', () => {
  it.each<[string, LookupKey, string]>([
    ['en', 'Spielen', 'Play'],
    ['de', 'Spielen', 'Spielen'],
    ['en', 'Zellwyn', 'Zellwyn'],
    ['de', 'Zellwyn', 'Zellwyn'],
    ['fr', 'legal.title', 'Legal Agreements'],
    ['de-AT', 'legal.title', 'Rechtliche Vereinbarungen'],
    ['en', 'Current: ', 'Current: '],
    ['de', 'Current: ', 'Aktuell: '],
    ['en', 'legal.eula.summary', ''],
    ['de', 'Verifying files...', 'Verifying files...'],
    ['en', 'Nach Updates suchen', 'Nach Updates suchen'],
  ])('in %s, %j reads %j', async (language, key, text) => {
    await i18n.changeLanguage(language);
    expect(t(key)).toBe(text);
  });

  it('fill placeholders, also in keys that no table holds', async () => {
    expect(t('GAME V{{version}}', { version: '1.2.0' })).toBe('GAME V1.2.0');
    expect(t('toast.updateAvailable', { version: '2.1.0' })).toBe('Update v2.1.0 available!');
    await i18n.changeLanguage('de');
    expect(t('toast.updateAvailable', { version: '2.1.0' })).toBe('Update v2.1.0 verfügbar!');
    expect(t('toast.updateAvailable', { version: '<b>x</b>' })).toBe('Update v<b>x</b> verfügbar!');
  });

  it('render the bold stretch of the Mod Folder hint in the current language', async () => {
    const key = 'Please configure your <b>Mod Folder</b> path in the settings menu before playing.';
    const { container, rerender } = render(<Trans i18nKey={key} components={{ b: <b /> }} />);
    expect(container.querySelector('b')?.textContent).toBe('Mod Folder');
    expect(container.textContent).not.toContain('<b>');
    await i18n.changeLanguage('de');
    rerender(<Trans i18nKey={key} components={{ b: <b /> }} />);
    expect(container.querySelector('b')?.textContent).toBe('Mod-Ordner');
    expect(screen.getByText(/Bitte konfiguriere/)).toBeTruthy();
  });
});

describe('language', () => {
  it('a change is stored and becomes the current code unchanged', () => {
    changeLanguage('de-DE');
    expect(currentLanguage()).toBe('de-DE');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('de-DE');
    expect(t('legal.decline')).toBe('Ablehnen & Beenden');
  });

  it('starts with the stored language, else the web view preference, and stores it', async () => {
    const fresh = async () => {
      vi.resetModules();
      return (await import('./index')).currentLanguage();
    };
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'de');
    expect(await fresh()).toBe('de');

    localStorage.clear();
    const languages = vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-CH', 'en']);
    expect(await fresh()).toBe('de-CH');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('de-CH');
    languages.mockRestore();
  });
});
