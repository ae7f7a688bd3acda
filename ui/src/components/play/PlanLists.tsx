import {
  ChevronDown,
  ChevronUp,
  CircleCheck,
  Download,
  Trash2,
  Check,
  type LucideIcon,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { formatBytes } from '../../lib/formatBytes';
import { usePlayStore, type FileStatus, type UpdatePlan } from '../../stores/playStore';
import { ScrollArea } from '../ScrollArea';

const TONES = {
  green: { card: 'border-green-500/20 bg-green-950/30', head: 'text-green-400' },
  red: { card: 'border-red-500/20 bg-red-950/30', head: 'text-red-400' },
  blue: { card: 'border-blue-500/20 bg-blue-950/30', head: 'text-blue-400' },
  grey: { card: 'border-white/5 bg-zinc-900/60', head: 'text-zinc-300' },
};

function ListCard({
  testId,
  tone,
  heading,
  maxHeight,
  children,
}: {
  testId: string;
  tone: keyof typeof TONES;
  heading: ReactNode;
  maxHeight: number;
  children?: ReactNode;
}) {
  // No backdrop blur on the Play page's panels: the compositor blurs again for every frame
  // of anything that moves on the page (its pulsing dot), a third of a core at rest.
  return (
    <section data-testid={testId} className={`rounded-xl border p-4 ${TONES[tone].card}`}>
      <div className={`flex items-center gap-2 text-sm font-semibold ${TONES[tone].head}`}>
        {heading}
      </div>
      {children && (
        <ScrollArea className="mt-3" style={{ maxHeight }}>
          <ul className="space-y-1 pr-3">{children}</ul>
        </ScrollArea>
      )}
    </section>
  );
}

function FileRow({ file }: { file: FileStatus }) {
  return (
    <li className="flex items-center justify-between gap-4 text-xs">
      <span className="min-w-0 truncate font-mono text-zinc-300">{file.path}</span>
      <span className="shrink-0 font-mono text-zinc-500">{formatBytes(file.size)}</span>
    </li>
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
          maxHeight={150}
          heading={
            <Heading icon={Download} text={t('Files to Download')} count={plan.files.length} />
          }
        >
          {plan.files.map((file) => (
            <FileRow key={file.path} file={file} />
          ))}
        </ListCard>
      )}
      {plan.files_to_delete.length > 0 && (
        <ListCard
          testId="list-delete"
          tone="red"
          maxHeight={100}
          heading={
            <Heading
              icon={Trash2}
              text={t('Files to Remove')}
              count={plan.files_to_delete.length}
            />
          }
        >
          {plan.files_to_delete.map((file) => (
            <FileRow key={file.path} file={file} />
          ))}
        </ListCard>
      )}
      {plan.workshop_mods.length > 0 && (
        <ListCard
          testId="list-workshop"
          tone="blue"
          maxHeight={150}
          heading={
            <Heading
              icon={CircleCheck}
              text={t('Workshop Mods')}
              count={plan.workshop_mods.length}
            />
          }
        >
          {plan.workshop_mods.map((mod) => (
            <li key={mod.id} className="flex items-center justify-between gap-4 text-xs">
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
            </li>
          ))}
        </ListCard>
      )}
      {plan.files_up_to_date.length > 0 && (
        <ListCard
          testId="list-up-to-date"
          tone="grey"
          maxHeight={150}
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
          {showUpToDate &&
            plan.files_up_to_date.map((file) => <FileRow key={file.path} file={file} />)}
        </ListCard>
      )}
    </div>
  );
}
