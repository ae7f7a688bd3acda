import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { webPage } from '../../config/links';
import { useBlurredBackdrop } from '../../lib/motion';
import { openExternal } from '../../lib/openExternal';
import { closeApp } from '../../stores/settingsStore';
import { ScrollArea } from '../ScrollArea';
import { FlagDE, FlagUK } from './flags';

type AgreementKey = 'eula' | 'tos' | 'privacy' | 'monetization';

interface Agreement {
  key: AgreementKey;
  /** The full document per display language; both languages share one address today. */
  documents: Record<'en' | 'de', string>;
}

const both = (path: string) => ({ en: webPage(path), de: webPage(path) });

const AGREEMENTS: Agreement[] = [
  { key: 'eula', documents: both('/endbenutzerlizenzvereinbarung') },
  { key: 'tos', documents: both('/tos') },
  { key: 'privacy', documents: both('/privacy') },
  { key: 'monetization', documents: both('/monetization') },
];

const NONE_TICKED: Record<AgreementKey, boolean> = {
  eula: false,
  tos: false,
  privacy: false,
  monetization: false,
};

const CHECKBOX = 'h-4 w-4 shrink-0 cursor-pointer accent-red-500';
const LABEL =
  'flex cursor-pointer items-center gap-2 text-sm text-zinc-300 select-none hover:text-white';

interface LegalAgreementsModalProps {
  onAccept: () => void;
}

/** How long after the page's start the dialog counts as the one shown at start. */
const START_MS = 5000;

/** The four agreements the player must accept before using the launcher. */
export function LegalAgreementsModal({ onAccept }: LegalAgreementsModalProps) {
  const { t, i18n } = useTranslation();
  useBlurredBackdrop();
  const [ticked, setTicked] = useState(NONE_TICKED);
  // Only the dialog of the start comes a moment after the page (index.css); opened later, it
  // shows with its blur at once.
  const [atStart] = useState(() => performance.now() < START_MS);
  const [errorShown, setErrorShown] = useState(false);

  const display = i18n.language?.startsWith('de') ? 'de' : 'en';
  const allAccepted = AGREEMENTS.every((a) => ticked[a.key]);

  const flip = (key: AgreementKey) => {
    setTicked((current) => ({ ...current, [key]: !current[key] }));
    setErrorShown(false);
  };
  const setAll = () => {
    const value = !allAccepted;
    setTicked({ eula: value, tos: value, privacy: value, monetization: value });
    setErrorShown(false);
  };
  const accept = () => {
    if (!allAccepted) {
      setErrorShown(true);
      return;
    }
    onAccept();
  };

  return (
    <div
      className={`fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm ${
        atStart ? 'dialog-after-start' : ''
      }`}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="legal-title"
        className="flex max-h-[90vh] w-full max-w-2xl flex-col rounded-2xl border border-white/10 bg-zinc-900 text-white shadow-2xl"
      >
        <header className="flex items-start justify-between gap-4 border-b border-white/5 p-6 pb-4">
          <div>
            <h2 id="legal-title" className="text-2xl font-bold">
              {t('legal.title')}
            </h2>
            <p className="mt-1 text-sm text-zinc-400">{t('legal.subtitle')}</p>
          </div>
          <button
            type="button"
            title={display === 'en' ? 'Auf Deutsch wechseln' : 'Switch to English'}
            onClick={() => void i18n.changeLanguage(display === 'en' ? 'de' : 'en')}
            className="flex shrink-0 items-center gap-2 rounded-lg border border-white/10 bg-zinc-800 px-3 py-1.5 text-sm transition-colors hover:bg-zinc-700"
          >
            {display === 'en' ? <FlagUK /> : <FlagDE />}
            <span className="text-zinc-300">{display === 'en' ? 'EN' : 'DE'}</span>
          </button>
        </header>

        <ScrollArea className="min-h-0 flex-1">
          <div className="space-y-4 p-6">
            {AGREEMENTS.map(({ key, documents }) => (
              <section
                key={key}
                data-agreement={key}
                className={`rounded-xl border p-4 transition-all ${
                  ticked[key]
                    ? 'border-green-500/30 bg-green-950/20'
                    : 'border-white/5 bg-zinc-800/50'
                }`}
              >
                <div className="flex items-start justify-between gap-3">
                  <h3 className="text-base font-semibold text-white">{t(`legal.${key}.title`)}</h3>
                  <button
                    type="button"
                    onClick={() => openExternal(documents[display])}
                    className="shrink-0 text-xs whitespace-nowrap text-red-400 transition-colors hover:text-red-300"
                  >
                    {t('legal.readFullDocument')} →
                  </button>
                </div>
                <p className="text-sm leading-relaxed text-zinc-400">{t(`legal.${key}.summary`)}</p>
                <label className={`mt-3 ${LABEL}`}>
                  <input
                    type="checkbox"
                    className={CHECKBOX}
                    checked={ticked[key]}
                    onChange={() => flip(key)}
                  />
                  {t(`legal.${key}.accept`)}
                </label>
              </section>
            ))}
          </div>
        </ScrollArea>

        <footer className="border-t border-white/5 p-6 pt-4">
          <label className={`mb-4 font-medium ${LABEL}`}>
            <input type="checkbox" className={CHECKBOX} checked={allAccepted} onChange={setAll} />
            {t('legal.acceptAll')}
          </label>
          {errorShown && (
            <p role="alert" className="mb-3 text-sm text-red-400">
              {t('legal.mustAcceptAll')}
            </p>
          )}
          <div className="flex justify-end gap-3">
            <button
              type="button"
              onClick={() => void closeApp()}
              className="rounded-xl border border-white/5 bg-zinc-800 px-5 py-2.5 text-sm font-medium text-zinc-300 transition-colors hover:bg-zinc-700 hover:text-white"
            >
              {t('legal.decline')}
            </button>
            <button
              type="button"
              onClick={accept}
              className={`rounded-xl px-5 py-2.5 text-sm font-semibold text-white transition-colors ${
                allAccepted
                  ? 'bg-green-600 shadow-lg shadow-green-900/30 hover:bg-green-500'
                  : 'cursor-not-allowed bg-zinc-700 text-zinc-400'
              }`}
            >
              {t('legal.accept')}
            </button>
          </div>
        </footer>
      </div>
    </div>
  );
}
