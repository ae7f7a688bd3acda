import { heroImages } from '../assets/images/hero';
import { PagePlaceholder } from './PagePlaceholder';

export function DashboardPage() {
  return (
    <PagePlaceholder title="Dashboard">
      <div
        className="aspect-[21/9] w-full rounded-2xl bg-zinc-900 bg-cover bg-center"
        style={{ backgroundImage: `url(${heroImages[0]})` }}
        role="img"
        aria-label="Zellwyn"
      />
    </PagePlaceholder>
  );
}
