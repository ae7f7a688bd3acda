// The translation facility: both text tables compiled in, the current language, and
// the stored copy of it in the web view's local storage.
//
// Keys are looked up whole (dots, colons and blanks belong to the key), so the key and
// namespace separators are off. A key no table holds shows as itself. Inserted values
// are not escaped: React escapes what it renders, and no text is rendered as markup.
import i18next from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { de } from './de';
import { en } from './en';
import type { LookupKey } from './keys';

/** The local-storage key that holds the last language set. */
export const LANGUAGE_STORAGE_KEY = 'zellwyn.language';

export const i18n = i18next.createInstance();

void i18n
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources: { en: { translation: en }, de: { translation: de } },
    fallbackLng: 'en',
    keySeparator: false,
    nsSeparator: false,
    returnEmptyString: true,
    interpolation: { escapeValue: false },
    detection: {
      // The program never sets a page parameter, cookie or session entry, so only these count.
      order: ['localStorage', 'navigator', 'htmlTag'],
      lookupLocalStorage: LANGUAGE_STORAGE_KEY,
      caches: ['localStorage'],
    },
    react: { useSuspense: false },
    initAsync: false,
  });

/** The text of a key in the current language, placeholders filled. */
export function t(key: LookupKey, values?: Record<string, unknown>): string {
  return String(i18n.t(key, values as never));
}

/** Makes `code` the language of the whole interface and stores it. */
export function changeLanguage(code: string): void {
  void i18n.changeLanguage(code);
}

export function currentLanguage(): string {
  return i18n.language;
}
