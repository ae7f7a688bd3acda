import {
  BookOpen,
  Globe,
  Headphones,
  LayoutDashboard,
  MessageCircle,
  MessageSquare,
  type LucideIcon,
} from 'lucide-react';
import { DISCORD_URL, FORUM_URL, TEAMSPEAK_HOST, WIKI_URL, webPage } from '../config/links';

interface CommunityLink {
  label: string;
  icon: LucideIcon;
  url: string;
}

export const COMMUNITY_LINKS: CommunityLink[] = [
  { label: 'Forum', icon: MessageSquare, url: FORUM_URL },
  { label: 'Website', icon: Globe, url: webPage('') },
  { label: 'Panel', icon: LayoutDashboard, url: webPage('/panel') },
  { label: 'Wiki', icon: BookOpen, url: WIKI_URL },
  { label: 'TeamSpeak', icon: Headphones, url: `ts3server://${TEAMSPEAK_HOST}` },
  { label: 'Discord', icon: MessageCircle, url: DISCORD_URL },
];

/** The community's pages, opened as new-window requests (the shell hands them to the system). */
export function CommunityLinks() {
  return (
    <div className="flex flex-wrap justify-center gap-2 px-3">
      {COMMUNITY_LINKS.map(({ label, icon: Icon, url }) => (
        <div key={label} className="group relative">
          <button
            type="button"
            title={label}
            aria-label={label}
            onClick={() => window.open(url, '_blank')}
            className="flex h-9 w-9 items-center justify-center rounded-lg border border-white/5 bg-zinc-800/50 transition-all hover:border-white/10 hover:bg-zinc-700"
          >
            <Icon className="h-4 w-4 text-zinc-400 transition-colors group-hover:text-white" />
          </button>
          <span className="pointer-events-none absolute bottom-full left-1/2 mb-2 -translate-x-1/2 rounded-lg bg-zinc-800 px-2 py-1 text-xs font-medium whitespace-nowrap text-white opacity-0 transition-opacity group-hover:opacity-100">
            {label}
          </span>
        </div>
      ))}
    </div>
  );
}
