import { useEffect } from 'react';
import { LegalAgreementsModal } from '../components/legal/LegalAgreementsModal';
import { ToastContainer } from '../components/ToastContainer';
import { changeLanguage } from '../i18n';
import { useLauncherUpdateStore } from '../stores/launcherUpdateStore';
import { useSettingsStore } from '../stores/settingsStore';
import { AppRoutes } from './AppRoutes';
import { Layout } from './Layout';

export function App() {
  const loadSettings = useSettingsStore((s) => s.loadSettings);
  const tosAccepted = useSettingsStore((s) => s.tosAccepted);
  const acceptTOS = useSettingsStore((s) => s.acceptTOS);
  const launcherAutoUpdate = useSettingsStore((s) => s.settings.launcherAutoUpdate);
  const language = useSettingsStore((s) => s.settings.language);

  // In this order: the settings, the version, then the silent update check, so the
  // first requests leave as get_settings, get_launcher_version, the updater's check.
  useEffect(() => {
    void loadSettings();
    void useLauncherUpdateStore.getState().loadCurrentVersion();
  }, [loadSettings]);

  useEffect(() => {
    if (launcherAutoUpdate) void useLauncherUpdateStore.getState().checkForUpdate(false);
  }, [launcherAutoUpdate]);

  useEffect(() => {
    if (language) changeLanguage(language);
  }, [language]);

  return (
    <>
      {!tosAccepted && <LegalAgreementsModal onAccept={() => void acceptTOS()} />}
      <Layout>
        <AppRoutes />
      </Layout>
      <ToastContainer />
    </>
  );
}
