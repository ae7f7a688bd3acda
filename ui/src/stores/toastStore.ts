import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

interface ToastData {
  toasts: Toast[];
}

interface ToastState extends ToastData {
  addToast: (message: string, type?: ToastType) => void;
  removeToast: (id: number) => void;
}

const TOAST_LIFETIME_MS = 3000;

/** The state of a page that has just started. */
export function initialState(): ToastData {
  return { toasts: [] };
}

// One counter for the page's life, kept outside the state so that no reset ever hands out
// an id again: a timer of an earlier toast would remove the new one.
let nextToastId = 0;

export const useToastStore = create<ToastState>((set, get) => {
  const removeToast = (id: number) => {
    // An id that is gone (closed early, or already expired) leaves the list untouched.
    if (!get().toasts.some((toast) => toast.id === id)) return;
    set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) }));
  };
  return {
    ...initialState(),
    addToast: (message, type = 'success') => {
      const id = nextToastId++;
      set((state) => ({ toasts: [...state.toasts, { id, message, type }] }));
      setTimeout(() => removeToast(id), TOAST_LIFETIME_MS);
    },
    removeToast,
  };
});
