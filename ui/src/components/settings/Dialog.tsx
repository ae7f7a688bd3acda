import type { ReactNode } from 'react';
import { useBlurredBackdrop } from '../../lib/motion';

interface DialogProps {
  labelledBy: string;
  /** Called for a click on the backdrop; without it such clicks do nothing. */
  onBackdrop?: () => void;
  children: ReactNode;
}

/** A panel over the whole window, on a dimmed and blurred backdrop. */
export function Dialog({ labelledBy, onBackdrop, children }: DialogProps) {
  useBlurredBackdrop();
  return (
    <div
      data-testid="dialog-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onBackdrop?.();
      }}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm"
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        className="relative w-full max-w-md rounded-2xl border border-white/10 bg-zinc-900 p-6 shadow-[0_25px_50px_-12px_rgb(0_0_0/0.25)]"
      >
        {children}
      </div>
    </div>
  );
}
