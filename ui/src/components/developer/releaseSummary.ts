import type { LocalChange, WorkshopEntry } from '../../stores/developerStore';

export interface ReleaseSummary {
  workshopAdded: WorkshopEntry[];
  workshopRemoved: WorkshopEntry[];
  workshopUnchanged: WorkshopEntry[];
  filesAdded: LocalChange[];
  filesModified: LocalChange[];
  filesDeleted: LocalChange[];
  totalSize: number;
  changeCount: number;
}

/** What a release would change against the live manifest; Workshop ids compare as texts. */
export function summarize(
  localChanges: LocalChange[],
  workshopMods: WorkshopEntry[],
  liveWorkshopMods: WorkshopEntry[],
): ReleaseSummary {
  const liveIds = new Set(liveWorkshopMods.map((m) => m.id));
  const includedIds = new Set(workshopMods.map((m) => m.id));
  const workshopAdded = workshopMods.filter((m) => !liveIds.has(m.id));
  const workshopRemoved = liveWorkshopMods.filter((m) => !includedIds.has(m.id));
  const workshopUnchanged = workshopMods.filter((m) => liveIds.has(m.id));
  const byStatus = (status: string) => localChanges.filter((c) => c.status === status);
  // A status outside the four still counts as a change, though no section lists it.
  const changedFiles = localChanges.filter((c) => c.status !== 'Unchanged');
  const totalSize =
    changedFiles.reduce((sum, c) => sum + c.size, 0) +
    workshopAdded.reduce((sum, m) => sum + (m.sizeBytes ?? 0), 0);
  return {
    workshopAdded,
    workshopRemoved,
    workshopUnchanged,
    filesAdded: byStatus('Added'),
    filesModified: byStatus('Modified'),
    filesDeleted: byStatus('Deleted'),
    totalSize,
    changeCount: changedFiles.length + workshopAdded.length + workshopRemoved.length,
  };
}
