import { invoke } from './ipc';

/**
 * Opens an address with the system's default handler. Fire and forget: a refused
 * address or a failing shell leaves the page as it is.
 */
export function openExternal(url: string): void {
  invoke('plugin:shell|open', { path: url }).catch(() => {});
}
