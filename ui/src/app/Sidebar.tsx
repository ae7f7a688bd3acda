import { CirclePlay, CodeXml, House, Newspaper, Server, Settings } from 'lucide-react';
import logo from '../assets/images/zellwyn_new.png';
import { SidebarNavLink } from './SidebarNavLink';

const ICON = 'h-5 w-5 shrink-0';

interface SidebarProps {
  /** Shows the developer entries; off until developer mode exists. */
  devModeUnlocked?: boolean;
}

export function Sidebar({ devModeUnlocked = false }: SidebarProps) {
  return (
    <aside className="flex h-full w-64 shrink-0 flex-col border-r border-white/5 bg-zinc-900 select-none">
      <div className="mb-2 flex items-center gap-3 p-6">
        <img src={logo} alt="Zellwyn Logo" className="h-8 w-8 object-contain" draggable={false} />
        <h1 className="bg-linear-to-r from-red-600 to-orange-300 bg-clip-text text-2xl leading-none font-black tracking-tighter text-transparent">
          LAUNCHER
        </h1>
      </div>

      <nav className="flex-1 space-y-1 px-3">
        <SidebarNavLink to="/play" label="Spielen" icon={<CirclePlay className={ICON} />} />
        <div className="mx-2 my-2 h-px bg-white/5" role="separator" />
        <SidebarNavLink to="/" label="Dashboard" icon={<House className={ICON} />} />
        <SidebarNavLink to="/news" label="News" icon={<Newspaper className={ICON} />} />
        <SidebarNavLink to="/settings" label="Optionen" icon={<Settings className={ICON} />} />
      </nav>

      <div className="space-y-3 p-3">
        {devModeUnlocked && (
          <>
            <div className="mx-2 h-px bg-white/5" role="separator" />
            <SidebarNavLink to="/developer" label="Developer" icon={<CodeXml className={ICON} />} />
            <SidebarNavLink to="/server" label="Server" icon={<Server className={ICON} />} />
          </>
        )}
      </div>
    </aside>
  );
}
