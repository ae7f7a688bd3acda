import { Eye, EyeOff, Lock, X } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { Dialog } from './Dialog';

interface DevPasswordModalProps {
  onClose: () => void;
  /** Checks the password; true unlocks. */
  onUnlock: (password: string) => Promise<boolean>;
}

/** Asks for the developer password. The typed text lives only in this dialog's state. */
export function DevPasswordModal({ onClose, onUnlock }: DevPasswordModalProps) {
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const [error, setError] = useState('');
  const [verifying, setVerifying] = useState(false);

  const disabled = verifying || password === '';

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (disabled) return;
    setError('');
    setVerifying(true);
    try {
      if (await onUnlock(password)) {
        onClose();
      } else {
        setError('Invalid password');
        setPassword('');
      }
    } catch {
      setError('An error occurred');
    } finally {
      setVerifying(false);
    }
  };

  return (
    <Dialog labelledBy="dev-password-title" onBackdrop={onClose}>
      <button
        type="button"
        aria-label="Close"
        onClick={onClose}
        className="absolute top-4 right-4 text-zinc-500 hover:text-white"
      >
        <X className="h-5 w-5" />
      </button>
      <div className="mb-6 flex items-center gap-3">
        <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-red-600/20">
          <Lock className="h-5 w-5 text-red-500" />
        </div>
        <div>
          <h3 id="dev-password-title" className="text-xl font-bold text-white">
            Developer Access
          </h3>
          <p className="text-sm text-zinc-500">Enter the developer password to continue</p>
        </div>
      </div>
      <form onSubmit={(event) => void submit(event)} className="space-y-4">
        <div className="relative">
          <input
            autoFocus
            type={shown ? 'text' : 'password'}
            autoComplete="off"
            value={password}
            placeholder="Password"
            onChange={(event) => setPassword(event.target.value)}
            className="w-full rounded-xl border border-zinc-700 bg-zinc-950 py-3 pr-12 pl-4 text-white outline-none placeholder:text-zinc-600 focus:border-red-500 focus:ring-2 focus:ring-red-500/20"
          />
          <button
            type="button"
            aria-label={shown ? 'Hide password' : 'Show password'}
            onClick={() => setShown((v) => !v)}
            className="absolute top-1/2 right-3 -translate-y-1/2 text-zinc-500 hover:text-white"
          >
            {shown ? <EyeOff className="h-5 w-5" /> : <Eye className="h-5 w-5" />}
          </button>
        </div>
        {error && (
          <div
            role="alert"
            className="rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-400"
          >
            {error}
          </div>
        )}
        <button
          type="submit"
          disabled={disabled}
          className={`w-full rounded-xl py-3 font-bold transition-colors ${
            disabled
              ? 'cursor-not-allowed bg-zinc-800 text-zinc-600'
              : 'bg-red-600 text-white hover:bg-red-500'
          }`}
        >
          {verifying ? 'Verifying...' : 'Unlock Developer Mode'}
        </button>
      </form>
    </Dialog>
  );
}
