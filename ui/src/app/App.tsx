import { ToastContainer } from '../components/ToastContainer';
import { AppRoutes } from './AppRoutes';
import { Layout } from './Layout';

export function App() {
  return (
    <>
      <Layout>
        <AppRoutes />
      </Layout>
      <ToastContainer />
    </>
  );
}
