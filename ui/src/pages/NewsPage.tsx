import { PagePlaceholder } from './PagePlaceholder';

export function NewsPage() {
  return <PagePlaceholder title="News" />;
}
