import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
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

// Each part of the card subscribes to the text it shows, so a progress event that changes
// no figure on screen renders nothing, and one that does renders only that part.

/** formatBytes that remembers its last value: most events leave a given figure as it was. */
function lastFormatted(): (bytes: number) => string {
  let last = Number.NaN;
  let text = '';
  return (bytes) => {
    if (!Object.is(bytes, last)) {
      last = bytes;
      text = formatBytes(bytes);
    }
    return text;
  };
}

function Details() {
  const { t } = useTranslation();
  // The selector runs for every event of the store; it formats only what changed.
  const [format] = useState(() => ({
    speed: lastFormatted(),
    current: lastFormatted(),
    total: lastFormatted(),
  }));
  const details = usePlayStore(
    useShallow((s) =>
      s.syncPhase.phase === 'workshop' && s.workshopProgress
        ? {
            workshop: true as const,
            name: s.workshopProgress.name,
            mods: `${s.workshopProgress.currentMod}/${s.workshopProgress.totalMods}`,
            bytes: `${format.current(s.workshopProgress.bytesDownloaded)} / ${format.total(s.workshopProgress.bytesTotal)}`,
          }
        : {
            workshop: false as const,
            speed: `${format.speed(s.speed)}/s`,
            files:
              s.progress.filesTotal > 0
                ? `${s.progress.filesCompleted}/${s.progress.filesTotal}`
                : null,
            bytes: `${format.current(s.progress.current)} / ${format.total(s.progress.total)}`,
          },
    ),
  );

  return (
    <div data-testid="progress-details" className="mt-4 flex flex-wrap gap-x-8 gap-y-2">
      {details.workshop ? (
        <>
          <Detail
            caption={t('Current Mod')}
            value={details.name}
            className="max-w-[300px] truncate"
          />
          <Detail caption={t('Mods')} value={details.mods} />
          <Detail caption={t('Downloaded')} value={details.bytes} />
        </>
      ) : (
        <>
          <Detail caption={t('Speed')} value={details.speed} />
          {details.files !== null && <Detail caption={t('Files')} value={details.files} />}
          <Detail caption={t('Total')} value={details.bytes} />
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
