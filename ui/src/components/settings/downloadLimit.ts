/**
 * The download limit as stored: the whole part of the number typed, 0 for an empty,
 * negative or unreadable entry. The back end only takes whole numbers of 0 or more, and
 * one bad entry must not make every later save fail.
 */
export function downloadLimitOf(text: string): number {
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0) return 0;
  return Math.min(Math.trunc(value), Number.MAX_SAFE_INTEGER);
}
