import { useState, type ReactNode } from 'react';
import { DeveloperTabButton } from '../components/developer/DeveloperTabButton';
import { LocalChangesTab } from '../components/developer/LocalChangesTab';
import { PublishLauncherUpdatePanel } from '../components/developer/PublishLauncherUpdatePanel';
import { ReleaseControlPanel } from '../components/developer/ReleaseControlPanel';
import { VersionHistoryTab } from '../components/developer/VersionHistoryTab';
import { WorkshopModsTab } from '../components/developer/WorkshopModsTab';
import { ScrollArea } from '../components/ScrollArea';
import { useSettingsStore } from '../stores/settingsStore';

type Tab = 'local' | 'workshop' | 'history' | 'launcher';

const TABS: { tab: Tab; label: string; view: () => ReactNode; needsPath: boolean }[] = [
  { tab: 'local', label: 'Local Mods', view: () => <LocalChangesTab />, needsPath: true },
  { tab: 'workshop', label: 'Workshop Mods', view: () => <WorkshopModsTab />, needsPath: true },
  { tab: 'history', label: 'Version History', view: () => <VersionHistoryTab />, needsPath: true },
  {
    tab: 'launcher',
    label: 'Launcher Update',
    view: () => <PublishLauncherUpdatePanel />,
    needsPath: false,
  },
];

function PathHint() {
  return (
    <div className="flex h-full min-h-64 items-center justify-center text-center text-zinc-500">
      Please set &apos;Dev Mode Path&apos; in Settings first.
    </div>
  );
}

export function DeveloperPage() {
  const [selected, setSelected] = useState<Tab>('local');
  const devModePath = useSettingsStore((s) => s.settings.devModePath);
  const pathSet = typeof devModePath === 'string' && devModePath !== '';
  const current = TABS.find((t) => t.tab === selected)!;

  return (
    <div className="flex h-[calc(100vh-8rem)] gap-6">
      <div className="flex min-w-0 flex-1 flex-col overflow-hidden rounded-2xl border border-white/5 bg-zinc-900">
        <div role="tablist" className="flex shrink-0 border-b border-white/5">
          {TABS.map(({ tab, label }) => (
            <DeveloperTabButton
              key={tab}
              active={tab === selected}
              onClick={() => setSelected(tab)}
              label={label}
            />
          ))}
        </div>
        <ScrollArea className="min-h-0 flex-1">
          <div className="h-full p-4" key={selected}>
            {current.needsPath && !pathSet ? <PathHint /> : current.view()}
          </div>
        </ScrollArea>
      </div>
      {selected !== 'launcher' && <ReleaseControlPanel />}
    </div>
  );
}
