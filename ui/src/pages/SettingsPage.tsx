import { ChevronDown, RefreshCw } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { FlagDE, FlagUK } from '../components/legal/flags';
import { DevPasswordModal } from '../components/settings/DevPasswordModal';
import { PathPickerRow } from '../components/settings/PathPickerRow';
import { RevokeDialog } from '../components/settings/RevokeDialog';
import { Switch } from '../components/settings/Switch';
import { downloadLimitOf } from '../components/settings/downloadLimit';
import { webPage } from '../config/links';
import { changeLanguage } from '../i18n';
import type { TextKey } from '../i18n/en';
import { openExternal } from '../lib/openExternal';
import { useLauncherUpdateStore } from '../stores/launcherUpdateStore';
import { closeApp, useSettingsStore } from '../stores/settingsStore';
import { useToastStore } from '../stores/toastStore';

// In the order of the buttons; one address for both languages.
const LEGAL_LINKS: [label: TextKey, path: string][] = [
  ['Imprint', '/imprint'],
  ['Privacy Policy', '/privacy'],
  ['Disclaimer', '/disclaimer'],
  ['Terms of Service', '/tos'],
  ['EULA', '/endbenutzerlizenzvereinbarung'],
  ['Monetization Rules', '/monetization'],
];

const CARD = 'rounded-2xl border border-white/5 bg-zinc-900/50 p-5';
const CARD_HEADING = 'mb-4 text-lg font-bold text-white';
const LABEL = 'mb-2 block text-sm font-medium text-zinc-300';
const HINT = 'text-xs text-zinc-500';
const FIELD =
  'w-full rounded-xl border border-zinc-700 bg-zinc-950 px-4 py-2.5 text-zinc-200 outline-none focus:border-red-500 focus:ring-2 focus:ring-red-500/20';

function Header() {
  const { t } = useTranslation();
  return (
    <header className="mb-8 border-b border-white/5 pb-6">
      <h2 className="text-3xl font-bold text-white">{t('Configuration')}</h2>
      <p className="mt-2 text-zinc-400">
        {t('Manage your installation paths and launcher preferences')}
      </p>
    </header>
  );
}

function SwitchRow({
  title,
  hint,
  on,
  onToggle,
}: {
  title: string;
  hint: ReactNode;
  on: boolean;
  onToggle: () => void;
}) {
  return (
    <div className="flex items-center justify-between gap-6">
      <div>
        <p className="text-sm font-medium text-zinc-300">{title}</p>
        <p className={`mt-1 ${HINT}`}>{hint}</p>
      </div>
      <Switch on={on} onToggle={onToggle} label={title} />
    </div>
  );
}

export function SettingsPage() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const isLoading = useSettingsStore((s) => s.isLoading);
  const devModeUnlocked = useSettingsStore((s) => s.devModeUnlocked);
  const tosAccepted = useSettingsStore((s) => s.tosAccepted);
  const { loadSettings, saveSettings, setSetting, browseForFolder, unlockDevMode, revokeTOS } =
    useSettingsStore.getState();
  const currentVersion = useLauncherUpdateStore((s) => s.currentVersion);
  const checking = useLauncherUpdateStore((s) => s.checking);
  const checkForUpdate = useLauncherUpdateStore((s) => s.checkForUpdate);

  const [passwordOpen, setPasswordOpen] = useState(false);
  const [revokeOpen, setRevokeOpen] = useState(false);

  useEffect(() => {
    void loadSettings();
  }, [loadSettings]);

  const confirmRevoke = async () => {
    await revokeTOS();
    setRevokeOpen(false);
    // The store only logs a refused revocation: stay open rather than close on a
    // file that still records the acceptance.
    if (useSettingsStore.getState().tosAccepted) {
      useToastStore.getState().addToast(t('toast.settingsError'), 'error');
      return;
    }
    await closeApp();
  };

  if (isLoading) {
    return (
      <div className="mx-auto max-w-3xl">
        <Header />
        <div className="flex h-64 animate-pulse items-center justify-center text-zinc-500">
          Loading preferences...
        </div>
      </div>
    );
  }

  return (
    <div className="mx-auto max-w-3xl">
      <Header />
      <div className="space-y-6">
        <PathPickerRow
          label={t('Arma 3 Directory')}
          description={t('The folder containing arma3_x64.exe')}
          value={settings.armaPath}
          onBrowse={() => void browseForFolder('arma')}
        />
        <PathPickerRow
          label={t('Mod Folder')}
          description={t('A @Zellwyn folder will be created here')}
          value={settings.modInstallPath}
          onBrowse={() => void browseForFolder('mods')}
        />
        {devModeUnlocked && (
          <PathPickerRow
            label="Dev Mode Path (Source)"
            description="Folder containing your raw mod files for development"
            value={settings.devModePath}
            onBrowse={() => void browseForFolder('devMode')}
          />
        )}

        <div className="grid grid-cols-2 gap-6">
          <div className={CARD}>
            <label htmlFor="launch-params" className={LABEL}>
              {t('Launch Parameters')}
            </label>
            <input
              id="launch-params"
              type="text"
              value={settings.launchParams ?? ''}
              onChange={(event) => setSetting('launchParams', event.target.value)}
              className={`${FIELD} font-mono text-sm`}
            />
          </div>
          <div className={CARD}>
            <label htmlFor="download-limit" className={LABEL}>
              {t('Download Limit (MBit/s)')}
            </label>
            <input
              id="download-limit"
              type="number"
              min={0}
              value={settings.maxDownloadSpeed}
              onChange={(event) =>
                setSetting('maxDownloadSpeed', downloadLimitOf(event.target.value))
              }
              className={`${FIELD} font-mono text-sm`}
            />
          </div>
        </div>

        <div className={CARD}>
          <label htmlFor="language" className={`${LABEL} flex items-center gap-2`}>
            <span data-testid="language-flag" data-flag={settings.language === 'de' ? 'de' : 'uk'}>
              {settings.language === 'de' ? <FlagDE /> : <FlagUK />}
            </span>
            {t('Language')}
          </label>
          <div className="relative">
            <select
              id="language"
              value={settings.language}
              onChange={(event) => {
                setSetting('language', event.target.value);
                changeLanguage(event.target.value);
              }}
              className={`${FIELD} cursor-pointer appearance-none pr-10`}
            >
              <option value="en">{t('English')}</option>
              <option value="de">{t('German')}</option>
            </select>
            <ChevronDown className="pointer-events-none absolute top-1/2 right-4 h-4 w-4 -translate-y-1/2 text-zinc-500" />
          </div>
        </div>

        <div className={CARD}>
          <h3 className={CARD_HEADING}>{t('update.launcherUpdates')}</h3>
          <SwitchRow
            title={t('update.autoUpdate')}
            hint={t('update.autoUpdateDesc')}
            on={settings.launcherAutoUpdate}
            onToggle={() => setSetting('launcherAutoUpdate', !settings.launcherAutoUpdate)}
          />
          <div className="mt-4 flex items-center justify-between border-t border-white/5 pt-4">
            <p className="text-sm text-zinc-400">
              {t('update.currentVersion')}:{' '}
              <span className="font-mono text-zinc-200">{currentVersion ?? '...'}</span>
            </p>
            <button
              type="button"
              disabled={checking}
              onClick={() => void checkForUpdate(true)}
              className="flex items-center gap-1.5 text-xs text-zinc-400 transition-colors hover:text-white disabled:opacity-50"
            >
              <RefreshCw className={`h-3.5 w-3.5 ${checking ? 'animate-spin' : ''}`} />
              {t('update.checkNow')}
            </button>
          </div>
        </div>

        <div className={CARD}>
          <h3 className={CARD_HEADING}>{t('Performance Settings')}</h3>
          <SwitchRow
            title={t('Enable Multithreading')}
            hint={t(
              'Uses multiple threads for downloads to improve speed. Disable on low-end systems if you experience issues.',
            )}
            on={settings.multithreadingEnabled}
            onToggle={() => setSetting('multithreadingEnabled', !settings.multithreadingEnabled)}
          />
        </div>

        <div className="flex justify-end pt-6">
          <button
            type="button"
            onClick={() => void saveSettings(settings)}
            className="rounded-xl bg-green-600 px-8 py-3 font-bold text-white shadow-lg shadow-green-900/20 transition-all hover:bg-green-500 hover:shadow-green-900/40 active:scale-95"
          >
            {t('Save Changes')}
          </button>
        </div>

        <section className="mt-8 border-t border-white/5 pt-6">
          <h3 className="mb-4 text-center text-xl font-bold text-white">
            {t('Legal Information')}
          </h3>
          <div className="flex flex-wrap justify-center gap-4">
            {LEGAL_LINKS.map(([label, path]) => (
              <button
                key={path}
                type="button"
                onClick={() => openExternal(webPage(path))}
                className="text-sm text-zinc-400 transition-colors hover:text-white"
              >
                {t(label)}
              </button>
            ))}
          </div>
        </section>

        <div className={CARD}>
          <h3 className={CARD_HEADING}>{t('settings.tosManagement')}</h3>
          <div className="flex items-center justify-between gap-6">
            <div>
              <p className="text-sm font-medium text-zinc-300">{t('settings.tosStatus')}</p>
              <p className={`mt-1 ${HINT}`}>{t('settings.tosRevokeHint')}</p>
            </div>
            <div className="flex shrink-0 flex-col items-end gap-2">
              <span
                data-testid="tos-badge"
                className={`rounded-full px-2 py-1 text-xs font-medium ${
                  tosAccepted ? 'bg-green-500/20 text-green-400' : 'bg-red-500/20 text-red-400'
                }`}
              >
                {tosAccepted ? t('settings.tosStatusAccepted') : t('settings.tosStatusNotAccepted')}
              </span>
              {tosAccepted && (
                <button
                  type="button"
                  onClick={() => setRevokeOpen(true)}
                  className="text-xs text-red-400 underline underline-offset-2 hover:text-red-300"
                >
                  {t('settings.tosRevoke')}
                </button>
              )}
            </div>
          </div>
        </div>

        <div className="mt-16 flex justify-center">
          <button
            type="button"
            data-testid="dev-unlock"
            onClick={() => setPasswordOpen(true)}
            className="text-[10px] text-gray-500 opacity-30 transition-opacity hover:text-zinc-500 hover:opacity-100"
          >
            .
          </button>
        </div>
      </div>

      {revokeOpen && (
        <RevokeDialog
          onCancel={() => setRevokeOpen(false)}
          onConfirm={() => void confirmRevoke()}
        />
      )}
      {passwordOpen && (
        <DevPasswordModal onClose={() => setPasswordOpen(false)} onUnlock={unlockDevMode} />
      )}
    </div>
  );
}
