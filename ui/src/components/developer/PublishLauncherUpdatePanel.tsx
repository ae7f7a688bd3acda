import { CircleCheck, LoaderCircle } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useDeveloperStore } from '../../stores/developerStore';

const LABEL = 'mb-1 block text-xs font-bold tracking-wide text-zinc-400 uppercase';
const FIELD =
  'w-full rounded-lg border border-white/10 bg-zinc-800 px-3 py-2 text-sm text-white placeholder-zinc-500 focus:border-red-500 focus:outline-none';

export function PublishLauncherUpdatePanel() {
  const [version, setVersion] = useState('');
  const [notes, setNotes] = useState('');
  const [installerPath, setInstallerPath] = useState('');
  const [signature, setSignature] = useState('');
  const [publishing, setPublishing] = useState(false);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const [published, setPublished] = useState(false);
  const { openInstallerDialog, readInstallerSignature, publishLauncherUpdate } =
    useDeveloperStore.getState();

  // Listens for as long as the panel lives; a registration that completes after the
  // panel is gone is undone at once.
  useEffect(() => {
    let dropped = false;
    let unlisten: (() => void) | null = null;
    useDeveloperStore
      .getState()
      .followPublishProgress(setStatus)
      .then((fn) => {
        if (dropped) fn();
        else unlisten = fn;
      })
      .catch((reason) => console.warn('Could not follow the publish progress:', reason));
    return () => {
      dropped = true;
      unlisten?.();
    };
  }, []);

  const browse = async () => {
    let path: string | null;
    try {
      path = await openInstallerDialog();
    } catch {
      setError('Failed to open file dialog');
      return;
    }
    if (path === null) return;
    setInstallerPath(path);
    // No signature beside the installer: the field keeps what it held.
    const text = await readInstallerSignature(path);
    if (text !== null) setSignature(text);
  };

  const publish = async () => {
    setError('');
    setPublished(false);
    setStatus('');
    const args = {
      version: version.trim(),
      notes: notes.trim(),
      installerPath: installerPath.trim(),
      signature: signature.trim(),
    };
    if (!args.version) return setError('Version is required');
    if (!args.installerPath) return setError('Installer path is required');
    if (!args.signature) return setError('Signature is required');
    setPublishing(true);
    try {
      await publishLauncherUpdate(args);
      setPublished(true);
    } catch (reason) {
      setError(typeof reason === 'string' ? reason : String(reason));
    }
    setPublishing(false);
  };

  const publishAnother = () => {
    setVersion('');
    setNotes('');
    setInstallerPath('');
    setSignature('');
    setError('');
    setStatus('');
    setPublished(false);
  };

  const disabled = publishing || version === '' || installerPath === '' || signature === '';

  return (
    <div className="mx-auto max-w-2xl space-y-6">
      <div className="rounded-xl border border-white/5 bg-zinc-800/50 p-4">
        <h3 className="font-bold text-white">Publish Launcher Update</h3>
        <p className="text-sm text-zinc-400">
          Upload a signed NSIS installer to the CDN and update latest.json for auto-updates.
        </p>
      </div>

      {published ? (
        <div
          data-testid="publish-success"
          className="flex items-center gap-4 rounded-xl border border-green-500/30 bg-green-500/10 p-4"
        >
          <CircleCheck className="h-8 w-8 shrink-0 text-green-500" />
          <div className="flex-1">
            <p className="font-bold text-green-400">{`v${version} published successfully!`}</p>
            <p className="text-sm text-zinc-400">Launcher update is now live on the CDN.</p>
          </div>
          <button
            type="button"
            onClick={publishAnother}
            className="rounded-lg bg-zinc-700 px-4 py-2 text-sm font-bold text-white hover:bg-zinc-600"
          >
            Publish Another
          </button>
        </div>
      ) : (
        <div className="space-y-4">
          <div>
            <label className={LABEL} htmlFor="publish-version">
              Version
            </label>
            <input
              id="publish-version"
              type="text"
              value={version}
              onChange={(e) => setVersion(e.target.value)}
              placeholder="e.g. 2.0.5"
              className={`${FIELD} font-mono`}
            />
          </div>
          <div>
            <label className={LABEL} htmlFor="publish-notes">
              Release Notes
            </label>
            <textarea
              id="publish-notes"
              rows={3}
              value={notes}
              onChange={(e) => setNotes(e.target.value)}
              placeholder="Brief description of what changed..."
              className={`${FIELD} resize-none`}
            />
          </div>
          <div>
            <label className={LABEL} htmlFor="publish-installer">
              Installer (.exe)
            </label>
            <div className="flex gap-2">
              <input
                id="publish-installer"
                type="text"
                value={installerPath}
                onChange={(e) => setInstallerPath(e.target.value)}
                placeholder="Path to NSIS installer..."
                className={`${FIELD} font-mono`}
              />
              <button
                type="button"
                onClick={() => void browse()}
                className="shrink-0 rounded-lg bg-zinc-700 px-4 py-2 text-sm font-bold text-white hover:bg-zinc-600"
              >
                Browse
              </button>
            </div>
          </div>
          <div>
            <label className={LABEL} htmlFor="publish-signature">
              Signature{' '}
              <span className="font-normal text-zinc-500 normal-case">(.sig file content)</span>
            </label>
            <textarea
              id="publish-signature"
              rows={3}
              value={signature}
              onChange={(e) => setSignature(e.target.value)}
              placeholder="Paste the .sig file content here..."
              className={`${FIELD} resize-none font-mono`}
            />
          </div>

          {error && (
            <div
              role="alert"
              className="rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-400"
            >
              {error}
            </div>
          )}
          {publishing && status && (
            <div
              data-testid="publish-status"
              className="flex items-center gap-2 rounded-lg border border-blue-500/30 bg-blue-500/10 p-3 text-sm text-blue-400"
            >
              <LoaderCircle className="h-4 w-4 animate-spin" />
              {status}
            </div>
          )}

          <button
            type="button"
            disabled={disabled}
            onClick={() => void publish()}
            className="flex w-full items-center justify-center gap-2 rounded-lg bg-linear-to-r from-red-600 to-orange-500 py-3 text-sm font-bold text-white hover:from-red-500 hover:to-orange-400 disabled:cursor-not-allowed disabled:from-zinc-800 disabled:to-zinc-800 disabled:text-zinc-500"
          >
            {publishing ? (
              <>
                <LoaderCircle className="h-4 w-4 animate-spin" />
                Publishing...
              </>
            ) : (
              'PUBLISH UPDATE'
            )}
          </button>
        </div>
      )}
    </div>
  );
}
