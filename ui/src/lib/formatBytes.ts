const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A byte count, or a rate in bytes per second, as "1.5 KB". */
export function formatBytes(bytes: number): string {
  if (bytes === 0) return '0 B';
  // Below 1 (a slow rate) the logarithm is negative: stay with bytes.
  const i = Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = bytes / Math.pow(1024, i);
  // Halves round up; the integer step keeps 1.005 from slipping to 1.00 through binary noise.
  const rounded = Math.round(Number((value * 100).toFixed(6))) / 100;
  return `${rounded} ${UNITS[i]}`;
}
