import { useState } from 'react';

/** A Workshop item's preview image, 40 px square, with "WS" behind it for a missing or broken image. */
export function WorkshopThumbnail({ url }: { url: string }) {
  // Kept per address, so a new address gets a fresh try.
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const showImage = Boolean(url) && failedUrl !== url;
  return (
    <div className="relative h-10 w-10 shrink-0 overflow-hidden rounded-md bg-zinc-800">
      <span className="absolute inset-0 flex items-center justify-center text-[8px] font-bold text-zinc-500">
        WS
      </span>
      {showImage && (
        <img
          src={url}
          alt=""
          className="absolute inset-0 h-full w-full object-cover"
          onError={() => setFailedUrl(url)}
        />
      )}
    </div>
  );
}
