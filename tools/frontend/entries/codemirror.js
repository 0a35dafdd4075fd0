// The source view's editor: CodeMirror with its Markdown mode, exposed to our plain page
// scripts as window.TOLVCodeMirror.
import {EditorView, basicSetup} from 'codemirror';
import {Compartment, EditorState} from '@codemirror/state';
import {keymap} from '@codemirror/view';
import {markdown} from '@codemirror/lang-markdown';

window.TOLVCodeMirror = {EditorView, EditorState, Compartment, keymap, basicSetup, markdown};
