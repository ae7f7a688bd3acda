import { PagePlaceholder } from './PagePlaceholder';

export function DeveloperPage() {
  return <PagePlaceholder title="Developer" />;
}
