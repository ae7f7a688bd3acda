import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialState as initialToastState, useToastStore } from './toastStore';

const messages = () => useToastStore.getState().toasts.map((t) => t.message);

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState(initialToastState());
});

afterEach(() => {
  vi.useRealTimers();
});

describe('ToastStore', () => {
  it('each toast lives 3 s from its own adding, the older listed first', () => {
    const { addToast } = useToastStore.getState();
    addToast('first');
    vi.advanceTimersByTime(1000);
    addToast('second', 'error');
    expect(useToastStore.getState().toasts.map(({ message, type }) => [message, type])).toEqual([
      ['first', 'success'],
      ['second', 'error'],
    ]);
    vi.advanceTimersByTime(1999);
    expect(messages()).toEqual(['first', 'second']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['second']);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual([]);
  });

  it('closing one early leaves the others and their timers alone', () => {
    const { addToast, removeToast } = useToastStore.getState();
    addToast('older', 'info');
    vi.advanceTimersByTime(1000);
    addToast('newer');
    const newer = useToastStore.getState().toasts[1];
    removeToast(newer.id);
    expect(messages()).toEqual(['older']);
    vi.advanceTimersByTime(2000);
    expect(messages()).toEqual([]);
  });

  it('adds equal messages twice with distinct ids; an unknown id changes nothing', () => {
    const { addToast, removeToast } = useToastStore.getState();
    addToast('same');
    addToast('same');
    const before = useToastStore.getState().toasts;
    expect(before.map((t) => t.message)).toEqual(['same', 'same']);
    expect(before[0].id).not.toBe(before[1].id);
    removeToast(-1);
    expect(useToastStore.getState().toasts).toBe(before);
  });
});
