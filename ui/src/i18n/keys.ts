import type { TextKey } from './en';

// Texts the interface looks up like the others but that no table holds, on purpose: they
// show as the key itself, in every language.
export const AS_IT_STANDS = [
  'Änderungsverlauf',
  'Complete!',
  'Current Mod',
  'Downloaded',
  'Downloading...',
  'Du bist auf dem neuesten Stand!',
  'Error occurred',
  'Extracting...',
  'Files',
  'GAME V{{version}}',
  'Mods',
  'Nach Updates suchen',
  'Please enter your RP name',
  'Preparing...',
  'Removing old files...',
  'Speed',
  'Total',
  'Use format: FirstName LastName or FirstName SecondName LastName',
  'Verifying files...',
  'Version',
  'Workshop',
] as const;

/** A key a lookup may name: one the tables hold, or one shown as it stands. */
export type LookupKey = TextKey | (typeof AS_IT_STANDS)[number];
