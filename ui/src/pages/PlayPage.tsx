import { PagePlaceholder } from './PagePlaceholder';

export function PlayPage() {
  return <PagePlaceholder title="Spielen" />;
}
