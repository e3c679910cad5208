/** The main window's frame. Views, sidebar and palette mount here as they are built. */
export function App() {
  return <div data-testid="app-root" />;
}
