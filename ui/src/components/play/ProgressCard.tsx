import { useTranslation } from 'react-i18next';
import { formatBytes } from '../../lib/formatBytes';
import { usePlayStore } from '../../stores/playStore';
import { barPercent, phaseLabel } from './playView';

/** The moving stripes of a running bar; the page renders the keyframes they use. The class
 * lets the style sheet stop them while the motion of the page rests. */
export const PROGRESS_STRIPES_KEYFRAMES =
  '@keyframes progress-stripes{from{background-position:1rem 0}to{background-position:0 0}}';

const STRIPES = {
  backgroundImage:
    'linear-gradient(45deg, rgb(255 255 255 / 0.15) 25%, transparent 25%, transparent 50%, rgb(255 255 255 / 0.15) 50%, rgb(255 255 255 / 0.15) 75%, transparent 75%, transparent)',
  backgroundSize: '1rem 1rem',
  animation: 'progress-stripes 1s linear infinite',
};

function Detail({
  caption,
  value,
  className = '',
}: {
  caption: string;
  value: string;
  className?: string;
}) {
  return (
    <div className="min-w-0">
      <p className="text-[10px] tracking-wider text-zinc-500 uppercase">{caption}</p>
      <p className={`font-mono text-sm text-zinc-200 ${className}`}>{value}</p>
    </div>
  );
}

// Each part of the card subscribes to the figures it shows, so a progress event that changes
// none of them renders nothing, and one that does renders only that part. The selectors run
// for every event, so each picks one value; the texts are made when the part renders.

function Details() {
  const { t } = useTranslation();
  const workshop = usePlayStore((s) =>
    s.syncPhase.phase === 'workshop' ? s.workshopProgress : null,
  );
  const speed = usePlayStore((s) => s.speed);
  const current = usePlayStore((s) => s.progress.current);
  const total = usePlayStore((s) => s.progress.total);
  const filesCompleted = usePlayStore((s) => s.progress.filesCompleted);
  const filesTotal = usePlayStore((s) => s.progress.filesTotal);

  return (
    <div data-testid="progress-details" className="mt-4 flex flex-wrap gap-x-8 gap-y-2">
      {workshop ? (
        <>
          <Detail
            caption={t('Current Mod')}
            value={workshop.name}
            className="max-w-[300px] truncate"
          />
          <Detail caption={t('Mods')} value={`${workshop.currentMod}/${workshop.totalMods}`} />
          <Detail
            caption={t('Downloaded')}
            value={`${formatBytes(workshop.bytesDownloaded)} / ${formatBytes(workshop.bytesTotal)}`}
          />
        </>
      ) : (
        <>
          <Detail caption={t('Speed')} value={`${formatBytes(speed)}/s`} />
          {filesTotal > 0 && (
            <Detail caption={t('Files')} value={`${filesCompleted}/${filesTotal}`} />
          )}
          <Detail caption={t('Total')} value={`${formatBytes(current)} / ${formatBytes(total)}`} />
        </>
      )}
    </div>
  );
}

/** Label, percent, bar and details of the check or update under way, or of a finished one. */
export function ProgressCard() {
  const { t } = useTranslation();
  const status = usePlayStore((s) => s.status);
  const percent = usePlayStore((s) =>
    barPercent(s.status, s.syncPhase, s.progress, s.workshopProgress),
  );
  const syncPhase = usePlayStore((s) => s.syncPhase);

  const ready = status === 'READY';
  const inWorkshop = syncPhase.phase === 'workshop';
  const label = ready ? t('All files up to date') : phaseLabel(syncPhase, t);
  const fill = ready
    ? 'bg-green-500'
    : inWorkshop
      ? 'bg-blue-700'
      : status === 'CHECKING'
        ? 'bg-blue-500'
        : 'bg-red-600';

  return (
    <div
      data-testid="progress-card"
      className="rounded-2xl border border-white/10 bg-zinc-900/80 p-5"
    >
      <div className="mb-2 flex items-center justify-between gap-4 text-sm">
        <span data-testid="progress-label" className="truncate font-medium text-zinc-200">
          {label}
        </span>
        <span data-testid="progress-percent" className="font-mono text-zinc-400">
          {ready ? '100%' : percent >= 0 ? `${percent}%` : ''}
        </span>
      </div>
      <div className="h-3 w-full overflow-hidden rounded-full bg-zinc-800">
        {percent < 0 ? (
          <div
            data-testid="progress-bar"
            data-indeterminate=""
            className="h-full w-full animate-pulse bg-blue-500/50"
          />
        ) : (
          <div
            data-testid="progress-bar"
            className={`h-full transition-[width] duration-300 ease-out ${fill} ${ready ? '' : 'progress-stripes'}`}
            style={{ width: `${percent}%`, ...(ready ? {} : STRIPES) }}
          />
        )}
      </div>
      {status === 'UPDATING' && <Details />}
    </div>
  );
}
