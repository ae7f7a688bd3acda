import { Check, CircleAlert, Info, X } from 'lucide-react';
import { useToastStore, type ToastType } from '../stores/toastStore';

const LOOK: Record<ToastType, { icon: typeof Check; className: string }> = {
  success: { icon: Check, className: 'bg-green-500/20 border-green-500/50 text-green-300' },
  error: { icon: CircleAlert, className: 'bg-red-500/20 border-red-500/50 text-red-300' },
  info: { icon: Info, className: 'bg-blue-500/20 border-blue-500/50 text-blue-300' },
};

export function ToastContainer() {
  const toasts = useToastStore((state) => state.toasts);
  const removeToast = useToastStore((state) => state.removeToast);

  if (toasts.length === 0) return null;

  return (
    <div className="pointer-events-none fixed right-6 bottom-6 z-[100] flex flex-col gap-2">
      {toasts.map((toast) => {
        const look = LOOK[toast.type] ?? LOOK.success;
        const Icon = look.icon;
        return (
          <div
            key={toast.id}
            role="status"
            className={`animate-slide-in-right pointer-events-auto flex items-center gap-3 rounded-xl border px-4 py-3 text-sm font-medium shadow-2xl backdrop-blur-md ${look.className}`}
          >
            <Icon className="h-4 w-4 shrink-0" aria-hidden />
            <span>{toast.message}</span>
            <button
              type="button"
              aria-label="Close"
              onClick={() => removeToast(toast.id)}
              className="ml-2 opacity-50 transition-opacity hover:opacity-100"
            >
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          </div>
        );
      })}
    </div>
  );
}
