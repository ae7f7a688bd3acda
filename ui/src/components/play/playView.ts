// What the Play page derives from the play store at every render: the name check, the
// update size, the bar's percent and the phase label.
import type {
  DownloadProgress,
  PlayStatus,
  SyncPhase,
  UpdatePlan,
  WorkshopProgress,
} from '../../stores/playStore';
import type { LookupKey } from '../../i18n/keys';

export type NameCheck = 'empty' | 'valid' | 'invalid';

const NAME_WORD = /^[A-Za-z'-]{2,}$/;

/** A role-play name: two or three words of two or more letters, hyphens or apostrophes. */
export function checkCharacterName(name: string | null | undefined): NameCheck {
  const trimmed = (name ?? '').trim();
  if (trimmed === '') return 'empty';
  const words = trimmed.split(/\s+/);
  return words.length >= 2 && words.length <= 3 && words.every((w) => NAME_WORD.test(w))
    ? 'valid'
    : 'invalid';
}

/** Bytes an update brings: the files to download, unpacked, and the Workshop items still missing. */
export function updateSize(plan: UpdatePlan | null): number {
  if (!plan) return 0;
  return plan.workshop_mods.reduce(
    (sum, mod) => (mod.subscribed ? sum : sum + mod.size),
    plan.total_size,
  );
}

export function downloadPercent(progress: DownloadProgress): number {
  if (!(progress.total > 0)) return 0;
  return Math.min(100, Math.round((progress.current / progress.total) * 100));
}

/** The bar's fill in percent; below 0 the bar is indeterminate. */
export function barPercent(
  status: PlayStatus,
  syncPhase: SyncPhase,
  progress: DownloadProgress,
  workshopProgress: WorkshopProgress | null,
): number {
  if (status === 'CHECKING') {
    return syncPhase.phase === 'verifying' && syncPhase.total > 0
      ? Math.round((syncPhase.current / syncPhase.total) * 100)
      : -1;
  }
  if (status === 'READY') return 100;
  if (syncPhase.phase === 'workshop' && workshopProgress) return workshopProgress.percent;
  return downloadPercent(progress);
}

export function phaseLabel(syncPhase: SyncPhase, t: (key: LookupKey) => string): string {
  const counts = `(${syncPhase.current}/${syncPhase.total})`;
  switch (syncPhase.phase) {
    case 'checking':
      return t('Checking...');
    case 'verifying':
      return `${t('Verifying files...')} ${counts}`;
    case 'deleting':
      return t('Removing old files...');
    case 'downloading':
      return t('Downloading...');
    case 'extracting':
      return t('Extracting...');
    case 'workshop':
      return typeof syncPhase.workshopName === 'string'
        ? `${t('Workshop')}: ${syncPhase.message}`
        : `${t('Workshop Mods')} ${counts}...`;
    case 'complete':
      return t('Complete!');
    case 'error':
      return t('Error occurred');
    default:
      return t('Preparing...');
  }
}
