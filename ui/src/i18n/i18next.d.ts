// Keys typed from the English table: a lookup of a key that no table holds, and that is
// not shown as it stands on purpose (./keys.ts), fails the type check.
import 'i18next';
import type { LookupKey } from './keys';

declare module 'i18next' {
  interface CustomTypeOptions {
    defaultNS: 'translation';
    resources: { translation: Record<LookupKey, string> };
    keySeparator: false;
    nsSeparator: false;
  }
}
