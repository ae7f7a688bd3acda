import { PagePlaceholder } from './PagePlaceholder';

export function ServerPage() {
  return <PagePlaceholder title="Server" />;
}
