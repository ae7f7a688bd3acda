import {
  ChevronDown,
  ChevronUp,
  CircleCheck,
  Download,
  Trash2,
  Check,
  type LucideIcon,
} from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useTranslation } from 'react-i18next';
import { formatBytes } from '../../lib/formatBytes';
import {
  usePlayStore,
  type FileStatus,
  type UpdatePlan,
  type WorkshopModInfo,
} from '../../stores/playStore';
import { ScrollArea } from '../ScrollArea';

const TONES = {
  green: { card: 'border-green-500/20 bg-green-950/30', head: 'text-green-400' },
  red: { card: 'border-red-500/20 bg-red-950/30', head: 'text-red-400' },
  blue: { card: 'border-blue-500/20 bg-blue-950/30', head: 'text-blue-400' },
  grey: { card: 'border-white/5 bg-zinc-900/60', head: 'text-zinc-300' },
};

// Rows of one fixed height, 4 px apart, as the lists' spacing always was; only the rows in
// view (and a few beyond) exist, so a plan of many thousand files costs what is on screen.
const ROW_GAP = 4;
const FILE_ROW_HEIGHT = 16;
const MOD_ROW_HEIGHT = 32;
const OVERSCAN = 8;

function ListCard({
  testId,
  tone,
  heading,
  children,
}: {
  testId: string;
  tone: keyof typeof TONES;
  heading: ReactNode;
  children?: ReactNode;
}) {
  // No backdrop blur on the Play page's panels: the compositor blurs again for every frame
  // of anything that moves on the page (its pulsing dot), a third of a core at rest.
  return (
    <section data-testid={testId} className={`rounded-xl border p-4 ${TONES[tone].card}`}>
      <div className={`flex items-center gap-2 text-sm font-semibold ${TONES[tone].head}`}>
        {heading}
      </div>
      {children}
    </section>
  );
}

function VirtualRows<T>({
  items,
  rowHeight,
  maxHeight,
  rowClassName,
  renderRow,
}: {
  items: readonly T[];
  rowHeight: number;
  maxHeight: number;
  rowClassName: string;
  renderRow: (item: T) => ReactNode;
}) {
  const viewportRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => viewportRef.current,
    estimateSize: () => rowHeight,
    gap: ROW_GAP,
    overscan: OVERSCAN,
    // The box is as tall as its rows, up to its height: the rows in view follow from that
    // height alone. Measured, the viewport would read 0 until the scrollbar is installed
    // (the library's style sheet gives it no box of its own before), and show no rows.
    initialRect: { width: 0, height: maxHeight },
    observeElementRect: (_, report) => report({ width: 0, height: maxHeight }),
  });

  return (
    <ScrollArea className="mt-3" style={{ maxHeight }} viewportRef={viewportRef}>
      <ul className="relative mr-3" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => (
          <li
            key={row.key}
            className={`absolute inset-x-0 ${rowClassName}`}
            style={{ top: row.start, height: rowHeight }}
          >
            {renderRow(items[row.index])}
          </li>
        ))}
      </ul>
    </ScrollArea>
  );
}

const FILE_ROW = 'flex items-center justify-between gap-4 text-xs';

function FileRows({ files, maxHeight }: { files: readonly FileStatus[]; maxHeight: number }) {
  return (
    <VirtualRows
      items={files}
      rowHeight={FILE_ROW_HEIGHT}
      maxHeight={maxHeight}
      rowClassName={FILE_ROW}
      renderRow={(file) => (
        <>
          <span className="min-w-0 truncate font-mono text-zinc-300">{file.path}</span>
          <span className="shrink-0 font-mono text-zinc-500">{formatBytes(file.size)}</span>
        </>
      )}
    />
  );
}

function Heading({ icon: Icon, text, count }: { icon: LucideIcon; text: string; count: number }) {
  return (
    <>
      <Icon className="h-4 w-4" />
      <span>
        {text} ({count})
      </span>
    </>
  );
}

function WorkshopRow({ mod }: { mod: WorkshopModInfo }) {
  const { t } = useTranslation();
  return (
    <>
      <div className="min-w-0">
        <p className="truncate font-mono text-zinc-200">{mod.name}</p>
        <p className="text-zinc-500">
          ID: {mod.id}
          {mod.size > 0 && ` | ${formatBytes(mod.size)}`}
        </p>
      </div>
      {mod.subscribed ? (
        <span className="shrink-0 rounded-full bg-green-500/20 px-2 py-0.5 text-[10px] font-medium text-green-400">
          {t('Installed')}
        </span>
      ) : (
        <span className="shrink-0 rounded-full bg-yellow-500/20 px-2 py-0.5 text-[10px] font-medium text-yellow-400">
          {t('Needs Download')}
        </span>
      )}
    </>
  );
}

/** What an update would download, remove and install, and what is already up to date. */
export function PlanLists({ plan }: { plan: UpdatePlan }) {
  const { t } = useTranslation();
  const showUpToDate = usePlayStore((s) => s.showUpToDate);
  const toggleUpToDate = usePlayStore((s) => s.toggleUpToDate);

  return (
    <div className="space-y-3">
      {plan.files.length > 0 && (
        <ListCard
          testId="list-download"
          tone="green"
          heading={
            <Heading icon={Download} text={t('Files to Download')} count={plan.files.length} />
          }
        >
          <FileRows files={plan.files} maxHeight={150} />
        </ListCard>
      )}
      {plan.files_to_delete.length > 0 && (
        <ListCard
          testId="list-delete"
          tone="red"
          heading={
            <Heading
              icon={Trash2}
              text={t('Files to Remove')}
              count={plan.files_to_delete.length}
            />
          }
        >
          <FileRows files={plan.files_to_delete} maxHeight={100} />
        </ListCard>
      )}
      {plan.workshop_mods.length > 0 && (
        <ListCard
          testId="list-workshop"
          tone="blue"
          heading={
            <Heading
              icon={CircleCheck}
              text={t('Workshop Mods')}
              count={plan.workshop_mods.length}
            />
          }
        >
          <VirtualRows
            items={plan.workshop_mods}
            rowHeight={MOD_ROW_HEIGHT}
            maxHeight={150}
            rowClassName={FILE_ROW}
            renderRow={(mod) => <WorkshopRow mod={mod} />}
          />
        </ListCard>
      )}
      {plan.files_up_to_date.length > 0 && (
        <ListCard
          testId="list-up-to-date"
          tone="grey"
          heading={
            <button
              type="button"
              onClick={toggleUpToDate}
              className="flex w-full items-center gap-2 text-left"
            >
              <Check className="h-4 w-4" />
              <span className="flex-1">
                {t('Up to Date')} ({plan.files_up_to_date.length} {t('files')})
              </span>
              {showUpToDate ? (
                <ChevronUp className="h-4 w-4" />
              ) : (
                <ChevronDown className="h-4 w-4" />
              )}
            </button>
          }
        >
          {showUpToDate && <FileRows files={plan.files_up_to_date} maxHeight={150} />}
        </ListCard>
      )}
    </div>
  );
}
