import { TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Dialog } from './Dialog';

interface RevokeDialogProps {
  onCancel: () => void;
  onConfirm: () => void;
}

/** Asks before the legal agreements are revoked and the launcher closes. */
export function RevokeDialog({ onCancel, onConfirm }: RevokeDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog labelledBy="revoke-title">
      <div className="flex items-start gap-4">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-red-500/20">
          <TriangleAlert className="h-5 w-5 text-red-400" />
        </div>
        <div>
          <h3 id="revoke-title" className="text-lg font-bold text-white">
            {t('settings.tosRevokeTitle')}
          </h3>
          <p className="mt-2 text-sm text-zinc-400">{t('settings.tosRevokeMessage')}</p>
        </div>
      </div>
      <div className="mt-6 flex justify-end gap-3">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-xl border border-white/5 bg-zinc-800 px-4 py-2 text-sm font-medium text-zinc-300 transition-colors hover:bg-zinc-700"
        >
          {t('settings.tosRevokeCancel')}
        </button>
        <button
          type="button"
          onClick={onConfirm}
          className="rounded-xl bg-red-600 px-4 py-2 text-sm font-semibold text-white transition-colors hover:bg-red-500"
        >
          {t('settings.tosRevokeConfirm')}
        </button>
      </div>
    </Dialog>
  );
}
