import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

interface ToastState {
  toasts: Toast[];
  addToast: (message: string, type?: ToastType) => void;
  removeToast: (id: number) => void;
}

const TOAST_LIFETIME_MS = 3000;

// One counter for the page's life, so an id is never reused while the page lives.
let nextToastId = 0;

export const useToastStore = create<ToastState>((set, get) => {
  const removeToast = (id: number) => {
    // An id that is gone (closed early, or already expired) leaves the list untouched.
    if (!get().toasts.some((toast) => toast.id === id)) return;
    set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) }));
  };
  return {
    toasts: [],
    addToast: (message, type = 'success') => {
      const id = nextToastId++;
      set((state) => ({ toasts: [...state.toasts, { id, message, type }] }));
      setTimeout(() => removeToast(id), TOAST_LIFETIME_MS);
    },
    removeToast,
  };
});
