import type { ReactNode } from 'react';
import { Link, useLocation } from 'react-router';
import { isActivePath } from './navigation';

interface SidebarNavLinkProps {
  to: string;
  label: string;
  icon: ReactNode;
  badge?: ReactNode;
}

export function SidebarNavLink({ to, label, icon, badge }: SidebarNavLinkProps) {
  const { pathname } = useLocation();
  const active = isActivePath(pathname, to);
  return (
    <Link
      to={to}
      aria-current={active ? 'page' : undefined}
      className={`flex items-center gap-3 rounded-xl px-4 py-3 transition-all duration-200 select-none ${
        active
          ? 'bg-red-600 text-white shadow-lg shadow-red-900/30'
          : 'text-zinc-400 hover:bg-zinc-800/80 hover:text-white'
      }`}
    >
      {icon}
      <span className="font-medium">{label}</span>
      {badge}
    </Link>
  );
}
