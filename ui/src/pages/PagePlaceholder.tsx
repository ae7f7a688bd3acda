import type { ReactNode } from 'react';

/** Stands in for a page until it is built: its title, and room for its content. */
export function PagePlaceholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="space-y-6">
      <h2 className="text-3xl font-bold tracking-tight">{title}</h2>
      {children}
    </section>
  );
}
