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

/** Label, percent, bar and details of the check or update under way, or of a finished one. */
export function ProgressCard() {
  const { t } = useTranslation();
  const status = usePlayStore((s) => s.status);
  const progress = usePlayStore((s) => s.progress);
  const speed = usePlayStore((s) => s.speed);
  const syncPhase = usePlayStore((s) => s.syncPhase);
  const workshopProgress = usePlayStore((s) => s.workshopProgress);

  const ready = status === 'READY';
  const percent = barPercent(status, syncPhase, progress, workshopProgress);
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
      {status === 'UPDATING' && (
        <div data-testid="progress-details" className="mt-4 flex flex-wrap gap-x-8 gap-y-2">
          {inWorkshop && workshopProgress ? (
            <>
              <Detail
                caption={t('Current Mod')}
                value={workshopProgress.name}
                className="max-w-[300px] truncate"
              />
              <Detail
                caption={t('Mods')}
                value={`${workshopProgress.currentMod}/${workshopProgress.totalMods}`}
              />
              <Detail
                caption={t('Downloaded')}
                value={`${formatBytes(workshopProgress.bytesDownloaded)} / ${formatBytes(workshopProgress.bytesTotal)}`}
              />
            </>
          ) : (
            <>
              <Detail caption={t('Speed')} value={`${formatBytes(speed)}/s`} />
              {progress.filesTotal > 0 && (
                <Detail
                  caption={t('Files')}
                  value={`${progress.filesCompleted}/${progress.filesTotal}`}
                />
              )}
              <Detail
                caption={t('Total')}
                value={`${formatBytes(progress.current)} / ${formatBytes(progress.total)}`}
              />
            </>
          )}
        </div>
      )}
    </div>
  );
}
