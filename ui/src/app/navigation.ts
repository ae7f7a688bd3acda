/**
 * Whether a navigation entry for `to` is the current page: the same path, or a path
 * below it. Letter case is ignored, as the router ignores it.
 */
export function isActivePath(current: string, to: string): boolean {
  const path = current.toLowerCase();
  const target = to.toLowerCase();
  if (path === target) return true;
  // The root entry is the start page only, never a parent of other pages.
  return path.startsWith(target) && path.charAt(target.length) === '/' && target !== '/';
}
