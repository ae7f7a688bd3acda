import {
  Check,
  ChevronDown,
  CircleAlert,
  Info,
  LoaderCircle,
  Pencil,
  Plus,
  RefreshCw,
  User,
  X,
} from 'lucide-react';
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsStore } from '../../stores/settingsStore';
import { checkCharacterName } from './playView';

const FIELD_TONE = {
  empty: 'border-red-500 bg-red-950/40',
  valid: 'border-green-500 bg-zinc-950',
  invalid: 'border-yellow-500 bg-yellow-950/40',
};

/**
 * The character name: picked from the game's profiles, typed as a name of one's own, or
 * the saved name edited in place. Scans the profiles when it is shown.
 */
export function ProfilePicker() {
  const { t } = useTranslation();
  const characterName = useSettingsStore((s) => s.settings.characterName) ?? '';
  const setSetting = useSettingsStore((s) => s.setSetting);
  const saveSettings = useSettingsStore((s) => s.saveSettings);

  const [profiles, setProfiles] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [custom, setCustom] = useState(false);
  const [customText, setCustomText] = useState('');
  const [editing, setEditing] = useState(false);
  const [scanning, setScanning] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  const scan = useCallback(async () => {
    setScanning(true);
    const names = await useSettingsStore.getState().scanProfiles();
    if (names !== null) {
      setProfiles(names);
      // A saved name that no profile bears is shown in the field, ready to edit.
      const saved = useSettingsStore.getState().settings.characterName ?? '';
      if (saved !== '' && !names.includes(saved)) {
        setCustom(true);
        setCustomText(saved);
      }
    }
    setScanning(false);
  }, []);

  useEffect(() => {
    void scan();
  }, [scan]);

  useEffect(() => {
    if (!open) return;
    const close = (event: globalThis.MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  const storeCustomText = () => {
    if (custom && customText !== '') setSetting('characterName', customText);
  };
  const closeField = () => {
    setCustom(false);
    setEditing(false);
    setCustomText('');
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      storeCustomText();
      setEditing(false);
      void saveSettings({});
    } else if (event.key === 'Escape') {
      if (custom) {
        setCustom(false);
        setCustomText('');
      }
      setEditing(false);
    }
  };
  const onIcon = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
  const pick = (name: string) => {
    setSetting('characterName', name);
    setOpen(false);
    setCustom(false);
  };

  const check = checkCharacterName(characterName);

  if (custom || editing) {
    return (
      <div ref={box} className="relative w-72 shrink-0">
        <div className="flex items-center gap-2">
          <input
            autoFocus
            data-testid="name-field"
            data-check={check}
            type="text"
            value={editing ? characterName : customText}
            placeholder={t('Enter profile name...')}
            onChange={(event) =>
              editing
                ? setSetting('characterName', event.target.value)
                : setCustomText(event.target.value)
            }
            onBlur={() => {
              storeCustomText();
              void saveSettings({});
            }}
            onKeyDown={onKeyDown}
            className={`h-12 min-w-0 flex-1 rounded-xl border px-4 text-sm text-white outline-none placeholder:text-zinc-500 ${FIELD_TONE[check]}`}
          />
          <button
            type="button"
            aria-label="Close"
            data-testid="name-close"
            onClick={closeField}
            className="flex h-12 w-12 shrink-0 items-center justify-center rounded-xl border border-white/10 bg-zinc-800 text-zinc-400 hover:bg-zinc-700 hover:text-white"
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        {check === 'invalid' && (
          <p
            data-testid="name-hint"
            className="absolute top-full left-0 mt-1 flex items-center gap-1 text-[11px] text-yellow-400"
          >
            <Info className="h-3 w-3 shrink-0" />
            {t('Use format: FirstName LastName or FirstName SecondName LastName')}
          </p>
        )}
        {check === 'empty' && (
          <p
            data-testid="name-hint"
            className="absolute top-full left-0 mt-1 flex items-center gap-1 text-[11px] text-red-400"
          >
            <CircleAlert className="h-3 w-3 shrink-0" />
            {t('Please enter your RP name')}
          </p>
        )}
      </div>
    );
  }

  return (
    <div ref={box} className="relative w-72 shrink-0">
      {open && (
        <div
          data-testid="profile-list"
          className="absolute bottom-full left-0 mb-2 max-h-48 w-full overflow-y-auto rounded-xl border border-white/10 bg-zinc-900 py-1 shadow-2xl"
        >
          {profiles.length === 0 && !scanning && (
            <p className="px-4 py-2 text-sm text-zinc-500 italic">{t('No profiles found')}</p>
          )}
          {scanning && (
            <p className="flex items-center gap-2 px-4 py-2 text-sm text-zinc-400">
              <LoaderCircle className="h-4 w-4 animate-spin" />
              {t('Scanning...')}
            </p>
          )}
          {profiles.map((name) => (
            <button
              key={name}
              type="button"
              data-testid="profile-row"
              onClick={() => pick(name)}
              className={`flex w-full items-center gap-2 px-4 py-2 text-left text-sm hover:bg-zinc-800 ${
                name === characterName ? 'text-green-400' : 'text-zinc-200'
              }`}
            >
              <User className="h-4 w-4 shrink-0" />
              <span className="min-w-0 flex-1 truncate">{name}</span>
              {name === characterName && <Check className="h-4 w-4 shrink-0" />}
            </button>
          ))}
          <button
            type="button"
            onClick={() => {
              setCustom(true);
              setCustomText('');
              setOpen(false);
            }}
            className="mt-1 flex w-full items-center gap-2 border-t border-white/5 px-4 py-2 text-left text-sm text-zinc-300 hover:bg-zinc-800"
          >
            <Plus className="h-4 w-4 shrink-0" />
            {t('Custom name...')}
          </button>
        </div>
      )}
      <div
        role="button"
        tabIndex={0}
        data-testid="name-picker"
        onClick={() => setOpen((v) => !v)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') setOpen((v) => !v);
        }}
        className={`flex h-12 w-full cursor-pointer items-center gap-2 rounded-xl border bg-zinc-900/80 px-4 text-sm hover:bg-zinc-800 ${
          characterName !== '' ? 'border-green-500/60' : 'border-red-500/60'
        }`}
      >
        <User className="h-4 w-4 shrink-0 text-zinc-400" />
        <span
          className={`min-w-0 flex-1 truncate ${characterName !== '' ? 'text-white' : 'text-zinc-500'}`}
        >
          {characterName !== '' ? characterName : t('Select profile...')}
        </span>
        <button
          type="button"
          title={t('Refresh profiles')}
          onClick={onIcon(() => void scan())}
          className="rounded p-1 text-zinc-400 hover:text-white"
        >
          <RefreshCw className={`h-3.5 w-3.5 ${scanning ? 'animate-spin' : ''}`} />
        </button>
        {characterName !== '' && (
          <button
            type="button"
            aria-label="Edit"
            onClick={onIcon(() => setEditing(true))}
            className="rounded p-1 text-zinc-400 hover:text-white"
          >
            <Pencil className="h-3.5 w-3.5" />
          </button>
        )}
        <ChevronDown
          className={`h-4 w-4 shrink-0 text-zinc-400 transition-transform ${open ? 'rotate-180' : ''}`}
        />
      </div>
    </div>
  );
}
