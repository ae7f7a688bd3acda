import { useTranslation } from 'react-i18next';
import logo from '../assets/images/zellwyn_new.png';
import { useLauncherUpdateStore } from '../stores/launcherUpdateStore';
import { useSettingsStore } from '../stores/settingsStore';
import { CommunityLinks } from './CommunityLinks';
import { navEntries, type SidebarEntry } from './pages';
import { SidebarNavLink } from './SidebarNavLink';

const MAIN_ENTRIES = navEntries('main');
const DEVELOPER_ENTRIES = navEntries('developer');

const ICON = 'h-5 w-5 shrink-0';
const HAIRLINE = 'mx-2 h-px bg-white/5';

function Entry({ entry, badge }: { entry: SidebarEntry; badge: boolean }) {
  const Icon = entry.icon;
  return (
    <SidebarNavLink
      to={entry.to}
      label={entry.label}
      icon={<Icon className={ICON} />}
      badge={
        entry.updateBadge && badge ? (
          <span
            data-testid="update-dot"
            className="ml-auto h-2 w-2 animate-pulse rounded-full bg-green-500"
          />
        ) : undefined
      }
    />
  );
}

function UpdateBox() {
  const { t } = useTranslation();
  const version = useLauncherUpdateStore((s) => s.version);
  const downloading = useLauncherUpdateStore((s) => s.downloading);
  const progress = useLauncherUpdateStore((s) => s.progress);
  const installUpdate = useLauncherUpdateStore((s) => s.installUpdate);

  if (downloading) {
    return (
      <div
        data-testid="update-box"
        className="pointer-events-none rounded-xl border border-blue-500/30 bg-blue-500/10 p-3"
      >
        <p className="mb-2 text-xs font-bold text-blue-400 uppercase">{t('update.downloading')}</p>
        <div className="h-1.5 w-full overflow-hidden rounded-full bg-zinc-800">
          <div
            className="h-full bg-blue-500 transition-all duration-300"
            style={{ width: `${progress}%` }}
          />
        </div>
        <p className="mt-1 text-right text-[10px] text-blue-400/60">{progress}%</p>
      </div>
    );
  }
  return (
    <button
      type="button"
      data-testid="update-box"
      onClick={() => void installUpdate()}
      className="w-full rounded-xl border border-green-500/30 bg-green-500/10 p-3 text-left transition-colors hover:bg-green-500/20"
    >
      <p className="text-xs font-bold text-green-400 uppercase">{t('update.available')}</p>
      <p className="mt-0.5 text-[10px] text-green-400/60">
        v{version} — {t('update.clickToInstall')}
      </p>
    </button>
  );
}

export function Sidebar() {
  const devModeUnlocked = useSettingsStore((s) => s.devModeUnlocked);
  const available = useLauncherUpdateStore((s) => s.available);

  return (
    <aside className="flex h-full w-64 shrink-0 flex-col border-r border-white/5 bg-zinc-900 select-none">
      <div className="mb-2 flex items-center gap-3 p-6">
        <img src={logo} alt="Zellwyn Logo" className="h-8 w-8 object-contain" draggable={false} />
        <h1 className="bg-linear-to-r from-red-600 to-orange-300 bg-clip-text text-2xl leading-none font-black tracking-tighter text-transparent">
          LAUNCHER
        </h1>
      </div>

      <nav className="flex-1 space-y-1 px-3">
        {MAIN_ENTRIES.map((entry, i) => (
          <div key={entry.to} className="space-y-1">
            <Entry entry={entry} badge={available} />
            {i === 0 && <div className={`${HAIRLINE} my-2`} role="separator" />}
          </div>
        ))}
      </nav>

      {available && (
        <div className="mb-2 px-3">
          <UpdateBox />
        </div>
      )}

      <div className="space-y-3 p-3">
        <CommunityLinks />
        {devModeUnlocked && (
          <>
            <div className={HAIRLINE} role="separator" />
            {DEVELOPER_ENTRIES.map((entry) => (
              <Entry key={entry.to} entry={entry} badge={false} />
            ))}
          </>
        )}
      </div>
    </aside>
  );
}
