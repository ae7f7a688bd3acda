import { PagePlaceholder } from './PagePlaceholder';

export function DownloadsPage() {
  return <PagePlaceholder title="Downloads" />;
}
