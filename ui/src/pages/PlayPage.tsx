import {
  ChevronDown,
  CircleAlert,
  CircleCheck,
  Download,
  Info,
  Play,
  RefreshCw,
  ShieldCheck,
  X,
} from 'lucide-react';
import { useEffect, useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { heroImages } from '../assets/images/hero';
import { ScrollArea } from '../components/ScrollArea';
import { PlanLists } from '../components/play/PlanLists';
import { ProfilePicker } from '../components/play/ProfilePicker';
import { PROGRESS_STRIPES_KEYFRAMES, ProgressCard } from '../components/play/ProgressCard';
import { updateSize } from '../components/play/playView';
import { formatBytes } from '../lib/formatBytes';
import { planNeedsWork, usePlayStore } from '../stores/playStore';
import { useSettingsStore } from '../stores/settingsStore';

// From the bundle: no request leaves the machine for the wallpaper.
const WALLPAPER = heroImages[0];

function MainButton({ modFolderSet }: { modFolderSet: boolean }) {
  const { t } = useTranslation();
  const status = usePlayStore((s) => s.status);
  const needsWork = usePlayStore((s) => planNeedsWork(s.plan));
  const size = usePlayStore((s) => updateSize(s.plan));
  const startUpdate = usePlayStore((s) => s.startUpdate);
  const launchGame = usePlayStore((s) => s.launchGame);

  const base =
    'flex h-14 w-64 shrink-0 -skew-x-10 items-center justify-center gap-3 rounded-xl text-lg font-black uppercase italic transition-transform';
  const off = `${base} cursor-not-allowed bg-zinc-800 text-zinc-500`;

  switch (status) {
    case 'CHECKING':
    case 'UPDATING':
      return (
        <button type="button" data-testid="main-button" disabled className={off}>
          <RefreshCw className="h-5 w-5 animate-spin" />
          {t(status === 'CHECKING' ? 'Checking...' : 'Updating...')}
        </button>
      );
    case 'READY':
      return (
        <button
          type="button"
          data-testid="main-button"
          onClick={() => void launchGame()}
          className={`${base} bg-green-600 text-white shadow-lg shadow-green-900/40 hover:bg-green-500 active:scale-95`}
        >
          <Play className="h-5 w-5 fill-current" />
          {t('Spielen')}
        </button>
      );
    default: {
      const enabled = modFolderSet && needsWork;
      return (
        <button
          type="button"
          data-testid="main-button"
          disabled={!enabled}
          onClick={() => void startUpdate(useSettingsStore.getState().settings.modInstallPath)}
          className={
            enabled
              ? `${base} bg-linear-to-r from-red-600 to-orange-500 text-white shadow-lg shadow-red-900/40 hover:from-red-500 hover:to-orange-400 active:scale-95`
              : off
          }
        >
          <Download className="h-5 w-5" />
          {t('UPDATE')}
          {needsWork && (
            <span className="text-xs font-medium not-italic opacity-70">({formatBytes(size)})</span>
          )}
        </button>
      );
    }
  }
}

function ShownPlanLists() {
  const plan = usePlayStore((s) => s.plan);
  return plan && <PlanLists plan={plan} />;
}

// Of the byte progress the page itself shows only the file name; the card shows the figures.
function CurrentFile() {
  const { t } = useTranslation();
  const filename = usePlayStore((s) => (s.status === 'UPDATING' ? s.progress.filename : ''));
  if (filename === '') return null;
  return (
    <p data-testid="current-file" className="truncate font-mono text-xs text-zinc-400">
      {t('Current: ')}
      {filename}
    </p>
  );
}

function UpToDateView({ version, description }: { version: string; description: string }) {
  const { t } = useTranslation();
  const [changelogOpen, setChangelogOpen] = useState(false);
  return (
    <div data-testid="up-to-date" className="flex flex-col items-center py-8 text-center">
      <CircleCheck className="mb-4 h-16 w-16 text-green-500" />
      <h3 className="text-3xl font-black uppercase italic">
        {t('Du bist auf dem neuesten Stand!')}
      </h3>
      <p className="mt-2 text-sm text-zinc-400">
        {t('Version')} <span className="font-mono text-zinc-200">{version}</span>
      </p>
      {description && (
        <div className="mt-4 w-full max-w-xl">
          <button
            type="button"
            onClick={() => setChangelogOpen((v) => !v)}
            className="mx-auto flex items-center gap-1 text-sm text-zinc-400 hover:text-white"
          >
            <ChevronDown
              className={`h-4 w-4 transition-transform ${changelogOpen ? 'rotate-180' : ''}`}
            />
            {t('Änderungsverlauf')}
          </button>
          {changelogOpen && (
            <div className="mt-3 max-h-[200px] overflow-y-auto rounded-xl border border-white/10 bg-zinc-900/80 p-4 text-left text-sm whitespace-pre-wrap text-zinc-300">
              {description}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export function PlayPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const modInstallPath = useSettingsStore((s) => s.settings.modInstallPath);
  const status = usePlayStore((s) => s.status);
  // What the page shows of the plan, not the plan: a component holds what it selected until
  // it renders again, and at rest after an update that can be long after a plan of many
  // thousand files has been replaced. Only the lists hold the plan, and they are gone then.
  const hasPlan = usePlayStore((s) => s.plan !== null);
  const version = usePlayStore((s) => s.plan?.version ?? '');
  const description = usePlayStore((s) => s.plan?.description ?? '');
  const needsWork = usePlayStore((s) => planNeedsWork(s.plan));
  const error = usePlayStore((s) => s.error);
  const { checkForUpdates, verifyFiles, initListeners, cleanupListeners, clearError } =
    usePlayStore.getState();

  const modFolderSet = !!modInstallPath;
  const busy = status === 'CHECKING' || status === 'UPDATING';
  const settled = status === 'UPDATING' || status === 'READY';

  useEffect(() => {
    initListeners();
    return cleanupListeners;
  }, [initListeners, cleanupListeners]);

  // On showing the page, and when the mod folder arrives or changes while it is shown.
  useEffect(() => {
    const { status, plan } = usePlayStore.getState();
    if (modInstallPath && status === 'IDLE' && !plan) void checkForUpdates(modInstallPath);
  }, [modInstallPath, checkForUpdates]);

  return (
    <div className="relative isolate flex h-[calc(100vh-9rem)] min-h-[30rem] flex-col gap-4">
      <style>{PROGRESS_STRIPES_KEYFRAMES}</style>
      <div className="pointer-events-none absolute -inset-8 -z-10 overflow-hidden">
        <img
          src={WALLPAPER}
          alt=""
          className="h-full w-full object-cover object-center opacity-40"
          draggable={false}
        />
        <div className="absolute inset-0 bg-linear-to-t from-zinc-950 via-zinc-950/80 to-transparent" />
      </div>

      <header className="flex shrink-0 items-start justify-between gap-4">
        <div>
          <h2 className="text-6xl font-black tracking-tighter uppercase drop-shadow-[0_4px_12px_rgb(0_0_0/0.8)]">
            {t('Zellwyn')}
          </h2>
          <p className="mt-2 flex items-center gap-2 text-xs font-semibold tracking-widest text-zinc-300 uppercase">
            <span className="h-2 w-2 animate-pulse rounded-full bg-green-500" />
            {t('Server Online')}
          </p>
        </div>
        <div className="flex items-center gap-2">
          {hasPlan && (
            <span data-testid="game-version" className="mr-2 font-mono text-xs text-zinc-400">
              {t('GAME V{{version}}', { version })}
            </span>
          )}
          <button
            type="button"
            data-testid="verify-button"
            title={t('verify.button')}
            disabled={busy}
            onClick={() => modInstallPath && void verifyFiles(modInstallPath)}
            className="rounded-xl border border-white/10 bg-zinc-900/80 p-2.5 text-zinc-300 transition-colors hover:bg-zinc-800 hover:text-white disabled:cursor-not-allowed disabled:opacity-50"
          >
            <ShieldCheck className="h-5 w-5" />
          </button>
          <button
            type="button"
            data-testid="check-button"
            title={t('Nach Updates suchen')}
            disabled={busy}
            onClick={() => modInstallPath && void checkForUpdates(modInstallPath)}
            className="rounded-xl border border-white/10 bg-zinc-900/80 p-2.5 text-zinc-300 transition-colors hover:bg-zinc-800 hover:text-white disabled:cursor-not-allowed disabled:opacity-50"
          >
            <RefreshCw className={`h-5 w-5 ${status === 'CHECKING' ? 'animate-spin' : ''}`} />
          </button>
        </div>
      </header>

      {error && (
        <div
          data-testid="error-box"
          role="alert"
          className="flex shrink-0 items-start gap-3 rounded-xl border border-red-500/30 bg-red-950/60 p-4"
        >
          <CircleAlert className="mt-0.5 h-5 w-5 shrink-0 text-red-400" />
          <div className="min-w-0 flex-1">
            <p className="font-semibold text-red-300">{t('Update Failed')}</p>
            <p className="mt-1 text-sm break-words text-red-200/80">{error}</p>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={clearError}
            className="shrink-0 text-red-300 hover:text-white"
          >
            <X className="h-4 w-4" />
          </button>
        </div>
      )}

      {!modFolderSet ? (
        <div
          data-testid="config-box"
          className="flex shrink-0 items-start gap-3 rounded-xl border border-red-500/30 bg-red-950/60 p-4"
        >
          <CircleAlert className="mt-0.5 h-5 w-5 shrink-0 text-red-400" />
          <div className="flex-1">
            <p className="font-semibold text-red-300">{t('Configuration Needed')}</p>
            <p className="mt-1 text-sm text-red-200/80">
              <Trans
                i18nKey="Please configure your <b>Mod Folder</b> path in the settings menu before playing."
                components={{ b: <b /> }}
              />
            </p>
            <button
              type="button"
              onClick={() => void navigate('/settings')}
              className="mt-3 rounded-lg bg-red-600 px-4 py-2 text-sm font-semibold text-white hover:bg-red-500"
            >
              {t('Go to Settings')}
            </button>
          </div>
        </div>
      ) : (
        <div
          data-testid="steam-hint"
          className="flex shrink-0 items-start gap-3 rounded-xl border border-blue-500/30 bg-blue-950/50 p-3 text-sm text-blue-200"
        >
          <Info className="mt-0.5 h-4 w-4 shrink-0 text-blue-400" />
          <p>{t('steam.hint')}</p>
        </div>
      )}

      <ScrollArea className="min-h-0 flex-1">
        <div className="space-y-3 pr-2">
          {status === 'READY' && hasPlan && !needsWork && (
            <UpToDateView version={version} description={description} />
          )}
          {description && !settled && (
            <section
              data-testid="patch-notes"
              className="rounded-xl border border-white/10 bg-zinc-950/80 p-4"
            >
              <p className="flex items-center gap-2 text-sm font-semibold text-white">
                <CircleAlert className="h-4 w-4 text-blue-400" />
                {t('Patch Notes')}
              </p>
              <div className="mt-2 max-h-[100px] overflow-y-auto text-sm whitespace-pre-wrap text-zinc-300">
                {description}
              </div>
            </section>
          )}
          {hasPlan && modFolderSet && !settled && <ShownPlanLists />}
        </div>
      </ScrollArea>

      {status !== 'IDLE' && (
        <div className="shrink-0">
          <ProgressCard />
        </div>
      )}

      <div className="flex shrink-0 items-center gap-4">
        <ProfilePicker />
        <div className="min-w-0 flex-1 text-center">
          <CurrentFile />
        </div>
        <MainButton modFolderSet={modFolderSet} />
      </div>
    </div>
  );
}
