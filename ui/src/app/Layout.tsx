import type { ReactNode } from 'react';
import { ScrollArea } from '../components/ScrollArea';
import { Sidebar } from './Sidebar';

/** The marker attribute the shell's page script looks for on the window's drag strip. */
export const DRAG_REGION_ATTRIBUTE = 'data-zellwyn-drag-region';

export function Layout({ children }: { children?: ReactNode }) {
  const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' };
  return (
    <div className="flex h-screen w-screen overflow-hidden bg-zinc-950 font-sans text-white">
      <Sidebar />
      <main className="flex h-full min-w-0 flex-1 flex-col">
        <div
          {...dragRegion}
          className="relative z-50 h-10 w-full shrink-0 bg-transparent transition-colors hover:bg-white/5"
        />
        <ScrollArea className="min-h-0 flex-1 p-8">
          <div className="mx-auto max-w-7xl pb-10">{children}</div>
        </ScrollArea>
      </main>
    </div>
  );
}
