#pragma once

// Every configuration key in record order, declared once:
//   X(field, "key", value type, default)
// The record's fields, setField, the valid-value lists and the key listing all expand this table.
// A value type names its text form through its parser (config/value_kinds.h).

// clang-format off
#define VESSA_CONFIG_KEYS(X) \
    /* Fonts and text rendering */ \
    X(language, "language", std::optional<std::string>, std::nullopt) \
    X(font_family, "font-family", StringList, {}) \
    X(font_family_bold, "font-family-bold", StringList, {}) \
    X(font_family_italic, "font-family-italic", StringList, {}) \
    X(font_family_bold_italic, "font-family-bold-italic", StringList, {}) \
    X(font_style, "font-style", FontStyleSetting, {}) \
    X(font_style_bold, "font-style-bold", FontStyleSetting, {}) \
    X(font_style_italic, "font-style-italic", FontStyleSetting, {}) \
    X(font_style_bold_italic, "font-style-bold-italic", FontStyleSetting, {}) \
    X(font_synthetic_style, "font-synthetic-style", config::FontSyntheticStyle, {}) \
    X(font_feature, "font-feature", StringList, {}) \
    X(font_size, "font-size", float, 13.0f) \
    X(font_variation, "font-variation", FontVariationList, {}) \
    X(font_variation_bold, "font-variation-bold", FontVariationList, {}) \
    X(font_variation_italic, "font-variation-italic", FontVariationList, {}) \
    X(font_variation_bold_italic, "font-variation-bold-italic", FontVariationList, {}) \
    X(font_codepoint_map, "font-codepoint-map", CodepointFontMap, {}) \
    X(clipboard_codepoint_map, "clipboard-codepoint-map", CodepointReplacementMap, {}) \
    X(font_thicken, "font-thicken", bool, false) \
    X(font_thicken_strength, "font-thicken-strength", std::uint8_t, 255) \
    X(font_shaping_break, "font-shaping-break", config::FontShapingBreak, {}) \
    X(alpha_blending, "alpha-blending", config::AlphaBlending, config::AlphaBlending::native) \
    X(adjust_cell_width, "adjust-cell-width", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_cell_height, "adjust-cell-height", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_font_baseline, "adjust-font-baseline", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_underline_position, "adjust-underline-position", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_underline_thickness, "adjust-underline-thickness", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_strikethrough_position, "adjust-strikethrough-position", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_strikethrough_thickness, "adjust-strikethrough-thickness", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_overline_position, "adjust-overline-position", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_overline_thickness, "adjust-overline-thickness", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_cursor_thickness, "adjust-cursor-thickness", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_cursor_height, "adjust-cursor-height", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_box_thickness, "adjust-box-thickness", std::optional<MetricAdjustment>, std::nullopt) \
    X(adjust_icon_height, "adjust-icon-height", std::optional<MetricAdjustment>, std::nullopt) \
    X(grapheme_width_method, "grapheme-width-method", config::GraphemeWidthMethod, config::GraphemeWidthMethod::unicode) \
    X(freetype_load_flags, "freetype-load-flags", config::FreetypeLoadFlags, {}) \
    /* Theme, colours, background, selection, cursor, mouse, splits and search */ \
    X(theme, "theme", std::optional<Theme>, std::nullopt) \
    X(background, "background", Rgb, Rgb{0x28, 0x2c, 0x34}) \
    X(foreground, "foreground", Rgb, Rgb{0xff, 0xff, 0xff}) \
    X(background_image, "background-image", std::optional<PathValue>, std::nullopt) \
    X(background_image_opacity, "background-image-opacity", float, 1.0f) \
    X(background_image_position, "background-image-position", config::BackgroundImagePosition, config::BackgroundImagePosition::center) \
    X(background_image_fit, "background-image-fit", config::BackgroundImageFit, config::BackgroundImageFit::contain) \
    X(background_image_repeat, "background-image-repeat", bool, false) \
    X(selection_foreground, "selection-foreground", std::optional<ColorOrCell>, std::nullopt) \
    X(selection_background, "selection-background", std::optional<ColorOrCell>, std::nullopt) \
    X(selection_clear_on_typing, "selection-clear-on-typing", bool, true) \
    X(selection_clear_on_copy, "selection-clear-on-copy", bool, false) \
    X(selection_word_chars, "selection-word-chars", WordCharacters, {}) \
    X(minimum_contrast, "minimum-contrast", double, 1.0) \
    X(palette, "palette", Palette, {}) \
    X(palette_generate, "palette-generate", bool, false) \
    X(palette_harmonious, "palette-harmonious", bool, false) \
    X(cursor_color, "cursor-color", std::optional<ColorOrCell>, std::nullopt) \
    X(cursor_opacity, "cursor-opacity", double, 1.0) \
    X(cursor_style, "cursor-style", config::CursorStyle, config::CursorStyle::block) \
    X(cursor_style_blink, "cursor-style-blink", std::optional<bool>, std::nullopt) \
    X(cursor_text, "cursor-text", std::optional<ColorOrCell>, std::nullopt) \
    X(cursor_click_to_move, "cursor-click-to-move", bool, true) \
    X(mouse_hide_while_typing, "mouse-hide-while-typing", bool, false) \
    X(scroll_to_bottom, "scroll-to-bottom", config::ScrollToBottom, {}) \
    X(mouse_shift_capture, "mouse-shift-capture", config::MouseShiftCapture, config::MouseShiftCapture::false_) \
    X(mouse_reporting, "mouse-reporting", bool, true) \
    X(mouse_scroll_multiplier, "mouse-scroll-multiplier", MouseScrollMultiplier, {}) \
    X(background_opacity, "background-opacity", double, 1.0) \
    X(background_opacity_cells, "background-opacity-cells", bool, false) \
    X(background_blur, "background-blur", BackgroundBlur, {}) \
    X(unfocused_split_opacity, "unfocused-split-opacity", double, 0.7) \
    X(unfocused_split_fill, "unfocused-split-fill", std::optional<Rgb>, std::nullopt) \
    X(split_divider_color, "split-divider-color", std::optional<Rgb>, std::nullopt) \
    X(split_preserve_zoom, "split-preserve-zoom", config::SplitPreserveZoom, {}) \
    X(search_foreground, "search-foreground", ColorOrCell, ColorOrCell{ColorOrCell::Kind::Color, Rgb{0, 0, 0}}) \
    X(search_background, "search-background", ColorOrCell, ColorOrCell{ColorOrCell::Kind::Color, Rgb{0xff, 0xe0, 0x82}}) \
    X(search_selected_foreground, "search-selected-foreground", ColorOrCell, ColorOrCell{ColorOrCell::Kind::Color, Rgb{0, 0, 0}}) \
    X(search_selected_background, "search-selected-background", ColorOrCell, ColorOrCell{ColorOrCell::Kind::Color, Rgb{0xf2, 0xa5, 0x7e}}) \
    /* Command, child process, scrollback, links and window basics */ \
    X(command, "command", std::optional<CommandSpec>, std::nullopt) \
    X(initial_command, "initial-command", std::optional<CommandSpec>, std::nullopt) \
    X(notify_on_command_finish, "notify-on-command-finish", config::NotifyOnCommandFinish, config::NotifyOnCommandFinish::never) \
    X(notify_on_command_finish_action, "notify-on-command-finish-action", config::NotifyOnCommandFinishAction, {}) \
    X(notify_on_command_finish_after, "notify-on-command-finish-after", Duration, Duration{5'000'000'000}) \
    X(env, "env", EnvironmentMap, {}) \
    X(input, "input", InputList, {}) \
    X(wait_after_command, "wait-after-command", bool, false) \
    X(abnormal_command_exit_runtime, "abnormal-command-exit-runtime", std::uint32_t, 250) \
    X(scrollback_limit_bytes, "scrollback-limit-bytes", UnlimitedCount, UnlimitedCount{50'000'000}) \
    X(scrollback_limit_lines, "scrollback-limit-lines", UnlimitedCount, UnlimitedCount{UnlimitedCount::kUnlimited}) \
    X(scrollback_compression, "scrollback-compression", bool, true) \
    X(scrollbar, "scrollbar", config::Scrollbar, config::Scrollbar::system) \
    X(link, "link", LinkList, {}) \
    X(link_url, "link-url", bool, true) \
    X(link_osc8, "link-osc8", bool, true) \
    X(link_previews, "link-previews", config::LinkPreviews, config::LinkPreviews::true_) \
    X(maximize, "maximize", bool, false) \
    X(fullscreen, "fullscreen", config::Fullscreen, config::Fullscreen::false_) \
    X(title, "title", std::optional<std::string>, std::nullopt) \
    X(class_, "class", std::optional<std::string>, std::nullopt) \
    X(x11_instance_name, "x11-instance-name", std::optional<std::string>, std::nullopt) \
    /* Working directory, bindings, window, resize overlay, clipboard and mouse clicks */ \
    X(working_directory, "working-directory", std::optional<WorkingDirectory>, std::nullopt) \
    X(keybind, "keybind", Keybinds, {}) \
    X(key_remap, "key-remap", KeyRemapSet, {}) \
    X(window_padding_x, "window-padding-x", WindowPadding, WindowPadding{2, 2}) \
    X(window_padding_y, "window-padding-y", WindowPadding, WindowPadding{2, 2}) \
    X(window_padding_balance, "window-padding-balance", config::WindowPaddingBalance, config::WindowPaddingBalance::false_) \
    X(window_padding_color, "window-padding-color", config::WindowPaddingColor, config::WindowPaddingColor::background) \
    X(window_vsync, "window-vsync", bool, true) \
    X(window_inherit_working_directory, "window-inherit-working-directory", bool, true) \
    X(tab_inherit_working_directory, "tab-inherit-working-directory", bool, true) \
    X(split_inherit_working_directory, "split-inherit-working-directory", bool, true) \
    X(window_inherit_font_size, "window-inherit-font-size", bool, true) \
    X(window_decoration, "window-decoration", config::WindowDecoration, config::WindowDecoration::auto_) \
    X(window_title_font_family, "window-title-font-family", std::optional<std::string>, std::nullopt) \
    X(window_subtitle, "window-subtitle", config::WindowSubtitle, config::WindowSubtitle::false_) \
    X(window_theme, "window-theme", config::WindowTheme, config::WindowTheme::auto_) \
    X(window_colorspace, "window-colorspace", config::WindowColorspace, config::WindowColorspace::srgb) \
    X(window_height, "window-height", std::uint32_t, 0) \
    X(window_width, "window-width", std::uint32_t, 0) \
    X(window_position_x, "window-position-x", std::optional<std::int16_t>, std::nullopt) \
    X(window_position_y, "window-position-y", std::optional<std::int16_t>, std::nullopt) \
    X(window_save_state, "window-save-state", config::WindowSaveState, config::WindowSaveState::default_) \
    X(window_step_resize, "window-step-resize", bool, false) \
    X(window_new_tab_position, "window-new-tab-position", config::WindowNewTabPosition, config::WindowNewTabPosition::current) \
    X(window_show_tab_bar, "window-show-tab-bar", config::WindowShowTabBar, config::WindowShowTabBar::auto_) \
    X(window_titlebar_background, "window-titlebar-background", std::optional<Rgb>, std::nullopt) \
    X(window_titlebar_foreground, "window-titlebar-foreground", std::optional<Rgb>, std::nullopt) \
    X(drag_handle, "drag-handle", config::WindowShowTabBar, config::WindowShowTabBar::auto_) \
    X(resize_overlay, "resize-overlay", config::ResizeOverlay, config::ResizeOverlay::after_first) \
    X(resize_overlay_position, "resize-overlay-position", config::ResizeOverlayPosition, config::ResizeOverlayPosition::center) \
    X(resize_overlay_duration, "resize-overlay-duration", Duration, Duration{750'000'000}) \
    X(focus_follows_mouse, "focus-follows-mouse", bool, false) \
    X(clipboard_read, "clipboard-read", config::ClipboardAccess, config::ClipboardAccess::ask) \
    X(clipboard_write, "clipboard-write", config::ClipboardAccess, config::ClipboardAccess::allow) \
    X(clipboard_trim_trailing_spaces, "clipboard-trim-trailing-spaces", bool, true) \
    X(clipboard_paste_protection, "clipboard-paste-protection", bool, true) \
    X(clipboard_paste_bracketed_safe, "clipboard-paste-bracketed-safe", bool, true) \
    X(title_report, "title-report", bool, false) \
    X(image_storage_limit, "image-storage-limit", std::uint32_t, 320'000'000) \
    X(copy_on_select, "copy-on-select", config::CopyOnSelect, config::CopyOnSelect::true_) \
    X(right_click_action, "right-click-action", config::RightClickAction, config::RightClickAction::context_menu) \
    X(middle_click_action, "middle-click-action", config::MiddleClickAction, config::MiddleClickAction::primary_paste) \
    X(click_repeat_interval, "click-repeat-interval", std::uint32_t, 0) \
    /* Configuration files, closing and quitting, quick terminal, shell integration, palette, */ \
    /* shaders, bell, notifications, platform keys and the remaining terminal keys */ \
    X(config_file, "config-file", RepeatablePath, {}) \
    X(config_default_files, "config-default-files", bool, true) \
    X(confirm_close_surface, "confirm-close-surface", config::ConfirmCloseSurface, config::ConfirmCloseSurface::true_) \
    X(quit_after_last_window_closed, "quit-after-last-window-closed", bool, false) \
    X(quit_after_last_window_closed_delay, "quit-after-last-window-closed-delay", std::optional<Duration>, std::nullopt) \
    X(initial_window, "initial-window", bool, true) \
    X(undo_timeout, "undo-timeout", Duration, Duration{5'000'000'000}) \
    X(quick_terminal_position, "quick-terminal-position", config::QuickTerminalPosition, config::QuickTerminalPosition::top) \
    X(quick_terminal_size, "quick-terminal-size", QuickTerminalSize, {}) \
    X(gtk_quick_terminal_layer, "gtk-quick-terminal-layer", config::QuickTerminalLayer, config::QuickTerminalLayer::top) \
    X(gtk_quick_terminal_namespace, "gtk-quick-terminal-namespace", std::string, "vessa-quick-terminal") \
    X(quick_terminal_screen, "quick-terminal-screen", config::QuickTerminalScreen, config::QuickTerminalScreen::main) \
    X(quick_terminal_animation_duration, "quick-terminal-animation-duration", double, 0.2) \
    X(quick_terminal_autohide, "quick-terminal-autohide", bool, true) \
    X(quick_terminal_space_behavior, "quick-terminal-space-behavior", config::QuickTerminalSpaceBehavior, config::QuickTerminalSpaceBehavior::move) \
    X(quick_terminal_keyboard_interactivity, "quick-terminal-keyboard-interactivity", config::QuickTerminalKeyboardInteractivity, config::QuickTerminalKeyboardInteractivity::on_demand) \
    X(shell_integration, "shell-integration", config::ShellIntegration, config::ShellIntegration::detect) \
    X(shell_integration_features, "shell-integration-features", config::ShellIntegrationFeatures, {}) \
    X(command_palette_entry, "command-palette-entry", CommandPaletteList, {}) \
    X(osc_color_report_format, "osc-color-report-format", config::OscColorReportFormat, config::OscColorReportFormat::v16_bit) \
    X(vt_kam_allowed, "vt-kam-allowed", bool, false) \
    X(custom_shader, "custom-shader", RepeatablePath, {}) \
    X(custom_shader_animation, "custom-shader-animation", config::CustomShaderAnimation, config::CustomShaderAnimation::true_) \
    X(bell_features, "bell-features", config::BellFeatures, {}) \
    X(bell_audio_path, "bell-audio-path", std::optional<PathValue>, std::nullopt) \
    X(bell_audio_volume, "bell-audio-volume", double, 0.5) \
    X(app_notifications, "app-notifications", config::AppNotifications, {}) \
    X(macos_non_native_fullscreen, "macos-non-native-fullscreen", config::NonNativeFullscreen, config::NonNativeFullscreen::false_) \
    X(macos_window_buttons, "macos-window-buttons", config::WindowButtons, config::WindowButtons::visible) \
    X(macos_titlebar_style, "macos-titlebar-style", config::TitlebarStyle, config::TitlebarStyle::transparent) \
    X(macos_titlebar_proxy_icon, "macos-titlebar-proxy-icon", config::TitlebarProxyIcon, config::TitlebarProxyIcon::visible) \
    X(macos_dock_drop_behavior, "macos-dock-drop-behavior", config::DockDropBehavior, config::DockDropBehavior::new_tab) \
    X(macos_option_as_alt, "macos-option-as-alt", std::optional<config::OptionAsAlt>, std::nullopt) \
    X(macos_window_shadow, "macos-window-shadow", bool, true) \
    X(macos_hidden, "macos-hidden", config::MacHidden, config::MacHidden::never) \
    X(macos_auto_secure_input, "macos-auto-secure-input", bool, true) \
    X(macos_secure_input_indication, "macos-secure-input-indication", bool, true) \
    X(macos_applescript, "macos-applescript", bool, true) \
    X(macos_icon, "macos-icon", config::MacIcon, config::MacIcon::official) \
    X(macos_custom_icon, "macos-custom-icon", std::optional<std::string>, std::nullopt) \
    X(macos_icon_frame, "macos-icon-frame", config::MacIconFrame, config::MacIconFrame::aluminum) \
    X(macos_icon_spectrel_color, "macos-icon-spectrel-color", std::optional<Rgb>, std::nullopt) \
    X(macos_icon_screen_color, "macos-icon-screen-color", std::optional<ColorList>, std::nullopt) \
    X(macos_shortcuts, "macos-shortcuts", config::ClipboardAccess, config::ClipboardAccess::ask) \
    X(linux_cgroup, "linux-cgroup", config::LinuxCgroup, config::LinuxCgroup::never) \
    X(linux_cgroup_memory_limit, "linux-cgroup-memory-limit", std::optional<std::uint64_t>, std::nullopt) \
    X(linux_cgroup_processes_limit, "linux-cgroup-processes-limit", std::optional<std::uint64_t>, std::nullopt) \
    X(linux_cgroup_hard_fail, "linux-cgroup-hard-fail", bool, false) \
    X(gtk_opengl_debug, "gtk-opengl-debug", bool, false) \
    X(gtk_single_instance, "gtk-single-instance", config::GtkSingleInstance, config::GtkSingleInstance::detect) \
    X(gtk_titlebar, "gtk-titlebar", bool, true) \
    X(gtk_tabs_location, "gtk-tabs-location", config::GtkTabsLocation, config::GtkTabsLocation::top) \
    X(gtk_titlebar_hide_when_maximized, "gtk-titlebar-hide-when-maximized", bool, false) \
    X(gtk_toolbar_style, "gtk-toolbar-style", config::GtkToolbarStyle, config::GtkToolbarStyle::raised) \
    X(gtk_titlebar_style, "gtk-titlebar-style", config::GtkTitlebarStyle, config::GtkTitlebarStyle::native) \
    X(gtk_wide_tabs, "gtk-wide-tabs", bool, true) \
    X(gtk_horizontal_tab_scroll, "gtk-horizontal-tab-scroll", bool, true) \
    X(gtk_custom_css, "gtk-custom-css", RepeatablePath, {}) \
    X(desktop_notifications, "desktop-notifications", bool, true) \
    X(progress_style, "progress-style", bool, true) \
    X(bold_color, "bold-color", std::optional<BoldColor>, std::nullopt) \
    X(faint_opacity, "faint-opacity", double, 0.5) \
    X(term, "term", std::string, "xterm-vessa") \
    X(enquiry_response, "enquiry-response", std::string, "") \
    X(async_backend, "async-backend", config::AsyncBackend, config::AsyncBackend::auto_) \
    X(auto_update, "auto-update", std::optional<config::AutoUpdate>, std::nullopt) \
    X(auto_update_channel, "auto-update-channel", std::optional<config::AutoUpdateChannel>, std::nullopt)
// clang-format on
