import {
  CirclePlay,
  CodeXml,
  House,
  Newspaper,
  Server,
  Settings,
  type LucideIcon,
} from 'lucide-react';
import type { ComponentType } from 'react';
import { DashboardPage } from '../pages/DashboardPage';
import { DeveloperPage } from '../pages/DeveloperPage';
import { DownloadsPage } from '../pages/DownloadsPage';
import { NewsPage } from '../pages/NewsPage';
import { PlayPage } from '../pages/PlayPage';
import { ServerPage } from '../pages/ServerPage';
import { SettingsPage } from '../pages/SettingsPage';

/** The sidebar's entry of a page. */
export interface NavEntry {
  label: string;
  icon: LucideIcon;
  /** The main list, or the list shown while developer mode is unlocked. */
  group: 'main' | 'developer';
  /** Carries the pulsing dot while a launcher update is offered. */
  updateBadge?: boolean;
}

export interface PageEntry {
  path: string;
  Page: ComponentType;
  /** None: the page is reached by its path only. */
  nav?: NavEntry;
}

// The one table of the pages: the routes and the sidebar both read it, in this order.
// The labels read the same in both languages: they are not looked up.
export const PAGES: readonly PageEntry[] = [
  { path: '/play', Page: PlayPage, nav: { label: 'Spielen', icon: CirclePlay, group: 'main' } },
  { path: '/', Page: DashboardPage, nav: { label: 'Dashboard', icon: House, group: 'main' } },
  { path: '/news', Page: NewsPage, nav: { label: 'News', icon: Newspaper, group: 'main' } },
  {
    path: '/settings',
    Page: SettingsPage,
    nav: { label: 'Optionen', icon: Settings, group: 'main', updateBadge: true },
  },
  {
    path: '/developer',
    Page: DeveloperPage,
    nav: { label: 'Developer', icon: CodeXml, group: 'developer' },
  },
  { path: '/server', Page: ServerPage, nav: { label: 'Server', icon: Server, group: 'developer' } },
  { path: '/downloads', Page: DownloadsPage },
];

export type SidebarEntry = NavEntry & { to: string };

/** The sidebar's entries of one list, with their paths, in table order. */
export function navEntries(group: NavEntry['group']): SidebarEntry[] {
  return PAGES.flatMap(({ path, nav }) => (nav?.group === group ? [{ ...nav, to: path }] : []));
}
