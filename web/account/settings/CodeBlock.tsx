// A code block with a copy button in its corner.
import { CodeText, CopyIconButton } from '../../ui';

export function CodeBlockWithCopy({ text, label }: { text: string; label: string }) {
  return (
    <div style={{ position: 'relative' }}>
      <CodeText block>{text}</CodeText>
      <div style={{ position: 'absolute', top: 4, right: 4 }}>
        <CopyIconButton value={text} label={label} />
      </div>
    </div>
  );
}
