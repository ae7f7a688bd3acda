import { invoke } from '../../lib/ipc';

/**
 * The Workshop id text as the JSON number the back end reads, or null when the text is
 * not a whole decimal number that a JavaScript number holds exactly: a rounded id would
 * open another item's folder.
 */
export function workshopIdNumber(id: string): number | null {
  if (!/^[0-9]+$/.test(id)) return null;
  const value = Number(id);
  return Number.isSafeInteger(value) ? value : null;
}

/** Opens the item's Steam folder; nothing waits for it, and a failure only reaches the console. */
export function openWorkshopFolder(id: string): void {
  const workshopId = workshopIdNumber(id);
  if (workshopId === null) {
    console.warn('Not a Workshop id:', id);
    return;
  }
  invoke('open_workshop_mod_folder', { workshopId }).catch((error) =>
    console.warn('Could not open the Workshop folder:', error),
  );
}
